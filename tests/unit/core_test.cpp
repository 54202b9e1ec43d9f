/*
 * Unit tests for the core helpers: JSON encoding and lenient body decoding, system error text,
 * text utilities, decimal and boolean parsing, base64 data URLs, the bounded queue, random pins
 * and UUIDs, and running processes. Most tests walk a table of cases and compare each helper's
 * output with an exact expected string or value, streaming the input into the failure message so a
 * failing case names itself.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "core/bounded_queue.h"
#include "core/json.h"
#include "core/process.h"
#include "core/random.h"
#include "core/result.h"
#include "core/text.h"

namespace lumodesk {
namespace {

TEST(EncodeJson, EscapesHtmlSensitiveCharactersAndLineSeparators) {
  Json v = Json::object();
  v["error"] = "a<b>&c \xE2\x80\xA8 \xE2\x80\xA9";
  EXPECT_EQ(EncodeJson(v), R"({"error":"a\u003cb\u003e\u0026c \u2028 \u2029"})");
}

TEST(EncodeJson, ReplacesInvalidUtf8) {
  Json v = std::string("ok\xff!");
  // The invalid byte 0xFF is replaced by the UTF-8 bytes of U+FFFD rather than escaped, and the
  // text around it is kept.
  EXPECT_EQ(EncodeJson(v), "\"ok\xEF\xBF\xBD!\"");
}

// Written piece by piece, a string must come out as the whole-value encoder writes it: quotes,
// backslashes, controls, the web-sensitive characters, line separators, broken and valid UTF-8.
TEST(AppendJsonString, SameBytesAsTheEncoder) {
  // The embedded NUL case passes its length explicitly; otherwise the string would stop at the
  // NUL. The cut-short sequence sits at the very end so that no further byte can complete it.
  const std::string cases[] = {
      "",
      "/home/u/Downloads/plain name (1).pdf",
      "say \"hi\"",
      "back\\slash",
      std::string("nul\0byte", 8),
      "tab\tnew\nline\x01\x1f",
      "unit\x1fseparator",
      "del\x7f",
      "a<b",
      "a>b",
      "fish & chips",
      "\xE2\x80\xA8 \xE2\x80\xA9",
      "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC",
      "bad\xff\xfe end",
      "cut \xE2\x80",
      "~ ` ! @ # $ % ^ * ( ) _ + = { } [ ] | : ; ' , . ? /",
  };
  for (const std::string& text : cases) {
    // Starting from a non-empty buffer checks that AppendJsonString only appends and leaves what
    // was already there.
    std::string out = "[";
    AppendJsonString(out, text);
    EXPECT_EQ(out, "[" + EncodeJson(Json(text))) << text;
  }
}

TEST(EncodeJson, KeepsRecordOrderAndSortsPlainMaps) {
  Json record = Json::object();
  record["zeta"] = 1;
  record["alpha"] = 2;
  // A Json::object keeps insertion order, while a Json wrapped around an nlohmann map is written
  // with its keys sorted.
  EXPECT_EQ(EncodeJson(record), R"({"zeta":1,"alpha":2})");
  nlohmann::json map = {{"zeta", 1}, {"alpha", 2}};
  EXPECT_EQ(EncodeJson(Json(map)), R"({"alpha":2,"zeta":1})");
}

TEST(JsonBody, DecodesLeniently) {
  struct Case {
    const char* body;
    bool ok;
    std::string path;
    bool flag;
    size_t listSize;
  };
  // A body that fails to parse still answers every getter with its zero value. Wrong-typed or
  // unknown fields also read as zero values but do not make the body fail.
  const Case cases[] = {
      {R"({"path":"/a","flag":true,"list":["x","y"]})", true, "/a", true, 2},
      {R"({"path":5,"flag":"yes","list":"x"})", true, "", false, 0},  // wrong types: zero values
      {"{", false, "", false, 0},                                     // malformed
      {"", false, "", false, 0},                                      // empty
      {"[1,2]", false, "", false, 0},                                 // not an object
      {R"({"other":1})", true, "", false, 0},                         // unknown keys ignored
  };
  for (const auto& c : cases) {
    JsonBody b(c.body);
    EXPECT_EQ(b.ok(), c.ok) << c.body;
    EXPECT_EQ(b.String("path"), c.path) << c.body;
    EXPECT_EQ(b.Bool("flag"), c.flag) << c.body;
    EXPECT_EQ(b.StringList("list").size(), c.listSize) << c.body;
    if (!c.ok) {
      // Only failed bodies must carry error text.
      EXPECT_FALSE(b.error().empty()) << c.body;
    }
  }
}

TEST(JsonBody, ParseErrorsReadWithoutTheLibraryTag) {
  JsonBody b("{");
  // rfind from position 0 only matches at the start, so this checks that nothing precedes the
  // parse message.
  EXPECT_EQ(b.error().rfind("parse error at line 1, column 2", 0), 0u) << b.error();
}

TEST(JsonBody, IntegersAcceptWholeNumbersOnly) {
  EXPECT_EQ(JsonBody(R"({"port":8922})").Int("port"), 8922);
  // 8922.0 counts as a whole number and is accepted. A fraction or a quoted number reads as 0.
  EXPECT_EQ(JsonBody(R"({"port":8922.0})").Int("port"), 8922);
  EXPECT_EQ(JsonBody(R"({"port":1.5})").Int("port"), 0);
  EXPECT_EQ(JsonBody(R"({"port":"8922"})").Int("port"), 0);
}

TEST(SysErrorText, LowerCasesTheReason) {
  // The text is op, a space, the path, a colon, then the errno reason in lower case.
  EXPECT_EQ(SysErrorText("stat", "/x", ENOENT), "stat /x: no such file or directory");
  EXPECT_EQ(SysErrorText("open", "/y", EACCES), "open /y: permission denied");
}

TEST(Text, TrimCaseAndEscapes) {
  EXPECT_EQ(TrimSpace(" \t a b \r\n"), "a b");
  EXPECT_EQ(TrimSpace("   "), "");
  // Unicode spaces are stripped too: no-break, ideographic and em spaces around the name.
  EXPECT_EQ(TrimSpace("\u00A0\u3000new.txt\u2003 "), "new.txt");
  EXPECT_EQ(TrimSpace("\u00A0\u00A0"), "");
  EXPECT_EQ(TrimSpace("caf\u00E9"), "caf\u00E9");  // a letter whose encoding ends like a space's
  EXPECT_TRUE(EqualsIgnoreCase("Content-Type", "content-TYPE"));
  EXPECT_EQ(QueryEscape("a b/ä&"), "a+b%2F%C3%A4%26");
  EXPECT_EQ(QueryUnescape("a+b%2F%C3%A4%26"), "a b/ä&");
  // A trailing "%" or a malformed escape is kept literally instead of failing the whole string.
  EXPECT_EQ(QueryUnescape("100%"), "100%");
  EXPECT_EQ(QueryUnescape("%zz%4"), "%zz%4");
  // Double and single quotes become the numeric references &#34; and &#39;.
  EXPECT_EQ(HtmlEscape(R"(<a href="x">'&'</a>)"),
            "&lt;a href=&#34;x&#34;&gt;&#39;&amp;&#39;&lt;/a&gt;");
}

TEST(Text, ReplaceControlCharsOnlyTheControlsAndLeavesBrokenBytes) {
  using namespace std::string_literals;
  // Each control becomes one underscore however many bytes it takes. This includes C0, DEL, C1 and
  // the bidirectional marks, embeddings and isolates. Bytes that are not valid UTF-8 pass through
  // unchanged, yet a newline after a cut-short lead byte is still replaced.
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain na\u00EFve \u4E2D.jpg", "plain na\u00EFve \u4E2D.jpg"},
      {"a\tb\nc\rd"s, "a_b_c_d"},
      {"nul\0and\x1F\x7F"s, "nul_and__"},
      {"c1 \u0080 \u0085 \u009F", "c1 _ _ _"},
      {"arabic mark \u061C", "arabic mark _"},
      {"\u200E\u200F", "__"},
      {"\u202A\u202B\u202C\u202D\u202E", "_____"},
      {"\u2066\u2067\u2068\u2069", "____"},
      {"evil\u202Egpj.exe", "evil_gpj.exe"},
      // Neighbours of the controls stay: no-break space, zero-width joiner, narrow no-break
      // space, U+2065 and U+206A, the line separator.
      {"\u00A0\u200D\u202F\u2065\u206A\u2028", "\u00A0\u200D\u202F\u2065\u206A\u2028"},
      // Not UTF-8: a stray continuation byte (the byte of C1 U+0085 alone), a lead byte cut short
      // before a control, a sequence cut short at the end.
      {"x\x85y", "x\x85y"},
      {"\xE2\x80\n", "\xE2\x80_"},
      {"end\xE2\x80", "end\xE2\x80"},
      {"\xC2", "\xC2"},
  };
  for (const auto& c : cases) EXPECT_EQ(ReplaceControlChars(c.in), c.want) << c.in;
}

TEST(Text, DecimalsAreDigitsOnlyAndOverflowIsNoValue) {
  using I = std::optional<int64_t>;
  constexpr auto none = std::nullopt;
  // Each text goes through both parsers. The plain one accepts digits only, and the signed one
  // also accepts a single leading sign. Spaces, other forms and values out of range all give no
  // value.
  struct Case {
    std::string_view text;
    I plain;     // ParseDecimal<int64_t>
    I withSign;  // ParseSignedDecimal<int64_t>
  } cases[] = {
      {"0", 0, 0},
      {"8922", 8922, 8922},
      {"007", 7, 7},
      {"9223372036854775807", INT64_MAX, INT64_MAX},
      {"9223372036854775808", none, none},  // one past the largest
      {"99999999999999999999999", none, none},
      {"-5", none, -5},
      {"+5", none, 5},
      {"-0", none, 0},
      {"-9223372036854775808", none, INT64_MIN},
      {"-9223372036854775809", none, none},
      {"", none, none},
      {"-", none, none},
      {"+", none, none},
      {"+-5", none, none},
      {"-+5", none, none},
      {"--5", none, none},
      {"++5", none, none},
      {" 5", none, none},
      {"5 ", none, none},
      {"12x", none, none},
      {"1e3", none, none},
      {"0x10", none, none},
      {"1.0", none, none},
      {"\xD9\xA3", none, none},  // a digit of another script
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseDecimal<int64_t>(c.text), c.plain) << '"' << c.text << '"';
    EXPECT_EQ(ParseSignedDecimal<int64_t>(c.text), c.withSign) << '"' << c.text << '"';
  }
  // The bound is the type's: a port type takes 65535 and no more.
  EXPECT_EQ(ParseDecimal<uint16_t>("65535"), uint16_t{65535});
  EXPECT_EQ(ParseDecimal<uint16_t>("65536"), std::nullopt);
  // The unsigned 64-bit limit and one past it, then the int limits, show the overflow check
  // follows the target type.
  EXPECT_EQ(ParseDecimal<uint64_t>("18446744073709551615"), UINT64_MAX);
  EXPECT_EQ(ParseDecimal<uint64_t>("18446744073709551616"), std::nullopt);
  EXPECT_EQ(ParseSignedDecimal<int>("-2147483648"), INT32_MIN);
  EXPECT_EQ(ParseSignedDecimal<int>("2147483648"), std::nullopt);
}

TEST(Text, Base64DataUrlsPadTheLastGroup) {
  // Passes the string's bytes as the span of uint8_t that Base64DataURL takes.
  auto url = [](std::string_view mime, std::string_view bytes) {
    return Base64DataURL(mime, {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
  };
  EXPECT_EQ(url("image/png", ""), "data:image/png;base64,");
  // One and two trailing bytes pad their group with "==" and "=". Three bytes fill a group with no
  // padding.
  EXPECT_EQ(url("image/jpeg", "M"), "data:image/jpeg;base64,TQ==");
  EXPECT_EQ(url("image/jpeg", "Ma"), "data:image/jpeg;base64,TWE=");
  EXPECT_EQ(url("image/jpeg", "Man"), "data:image/jpeg;base64,TWFu");
  EXPECT_EQ(url("text/plain", std::string_view("\xFF\xEF\x00?", 4)),
            "data:text/plain;base64,/+8APw==");
  // Longer than one piece of the encoder, with a short group at the end.
  std::string big;
  // Just over a million "Man" groups plus a two-byte tail. EXPECT_TRUE with == is used so a
  // failure does not print both multi-megabyte strings.
  for (int i = 0; i < (1 << 20) + 5; ++i) big += "Man";
  big += "Ma";
  std::string want = "data:a/b;base64,";
  for (int i = 0; i < (1 << 20) + 5; ++i) want += "TWFu";
  want += "TWE=";
  EXPECT_TRUE(url("a/b", big) == want);
}

TEST(Text, BoolsInTheTwelveSpellings) {
  for (std::string_view t : {"1", "t", "T", "true", "TRUE", "True"}) EXPECT_EQ(ParseBool(t), true);
  for (std::string_view f : {"0", "f", "F", "false", "FALSE", "False"}) {
    EXPECT_EQ(ParseBool(f), false);
  }
  // Other casings such as "tRUE", surrounding spaces, other numbers and other words all give no
  // value.
  for (std::string_view x : {"", "yes", "tRUE", " true", "2", "-1", "on"}) {
    EXPECT_EQ(ParseBool(x), std::nullopt) << '"' << x << '"';
  }
}

TEST(BoundedQueue, RefusesWhatDoesNotFit) {
  BoundedQueue<int> q(3);
  // Pushes 1 to 5 into room for 3. The first three are accepted, and the last two are refused and
  // counted as dropped.
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(q.TryPush(i), i <= 3) << i;
  EXPECT_TRUE(q.Full());
  EXPECT_EQ(q.Dropped(), 2u);
  EXPECT_EQ(q.HighWater(), 3u);
  EXPECT_EQ(q.Pop(), 1);
  // After one Pop there is room again. HighWater stays 3 because the queue never held more than
  // that.
  EXPECT_TRUE(q.TryPush(6));
  EXPECT_EQ(q.Pop(), 2);
  EXPECT_EQ(q.Pop(), 3);
  EXPECT_EQ(q.Pop(), 6);
  EXPECT_EQ(q.Pop(), std::nullopt);
  EXPECT_EQ(q.HighWater(), 3u);
}

TEST(Random, PinsAreSixDigitsWithoutLeadingZero) {
  std::set<std::string> seen;
  // There are 900000 possible pins, so 2000 draws should rarely repeat. Fewer than 1901 distinct
  // values points at a source that repeats itself.
  for (int i = 0; i < 2000; ++i) {
    std::string pin = GenerateSixDigitPin();
    ASSERT_EQ(pin.size(), 6u) << pin;
    ASSERT_NE(pin[0], '0') << pin;
    seen.insert(pin);
  }
  EXPECT_GT(seen.size(), 1900u);  // a broken source repeats itself
}

TEST(Random, UuidsAreVersion4) {
  // The version nibble must be 4 and the variant 8, 9, a or b, all in lower-case hex.
  const std::regex shape("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::string a = NewUUID(), b = NewUUID();
  EXPECT_TRUE(std::regex_match(a, shape)) << a;
  EXPECT_NE(a, b);
}

TEST(Process, LookPathAndRun) {
  EXPECT_EQ(LookPath("no-such-program-lumodesk").error().message,
            "exec: \"no-such-program-lumodesk\": executable file not found in $PATH");
  // A non-zero exit still counts as a successful run with exitCode set. stdout and stderr land in
  // one output in the order written.
  auto run = RunAndWait({"sh", "-c", "echo out; echo err >&2; exit 3"});
  ASSERT_TRUE(run);
  EXPECT_EQ(run->exitCode, 3);
  EXPECT_EQ(run->output, "out\nerr\n");
  EXPECT_EQ(ExitStatusText(*run), "exit status 3");
}

}  // namespace
}  // namespace lumodesk
