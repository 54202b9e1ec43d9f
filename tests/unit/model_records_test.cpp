/*
 * Checks that each record type serialises through ToJson and EncodeJson with a fixed key order,
 * fixed wire words for enums, and agreed handling of empty members. Some members are left out when
 * unset, empty lists of some types become null, and others stay arrays. The snapshot's key order
 * is pinned exactly, with historyVersion last. EncodeListingJson, which writes listings directly
 * as text, is compared byte for byte against the generic encoder across awkward inputs. The
 * progress helpers are checked for how they fill fraction, completion and error flags.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "core/json.h"
#include "model/records.h"

namespace lumodesk::model {
namespace {

// Parsing trims surrounding whitespace and ignores case (" mac\t" and "WINDOWS " both parse), but
// it only accepts the exact words, so "macos" is kUnknown. PlatformName gives the upper-case wire
// word and Label the display text, with "UNKNOWN" and "Device" for unknown.
TEST(DevicePlatform, LabelsAndParsing) {
  struct Case {
    const char* word;
    DevicePlatform platform;
    const char* name;
    const char* label;
  };
  const Case cases[] = {
      {"IOS", DevicePlatform::kIOS, "IOS", "iOS"},
      {" mac\t", DevicePlatform::kMac, "MAC", "macOS"},
      {"linux", DevicePlatform::kLinux, "LINUX", "Linux"},
      {"Android", DevicePlatform::kAndroid, "ANDROID", "Android"},
      {"WINDOWS ", DevicePlatform::kWindows, "WINDOWS", "Windows"},
      {"", DevicePlatform::kUnknown, "UNKNOWN", "Device"},
      {"macos", DevicePlatform::kUnknown, "UNKNOWN", "Device"},
      {"UNKNOWN", DevicePlatform::kUnknown, "UNKNOWN", "Device"},
  };
  for (const auto& c : cases) {
    DevicePlatform p = parsePlatform(c.word);
    EXPECT_EQ(p, c.platform) << "'" << c.word << "'";
    EXPECT_EQ(PlatformName(p), c.name) << c.word;
    EXPECT_EQ(Label(p), c.label) << c.word;
  }
}

// Aggregate initialisation follows member declaration order, and the expected JSON shows keys
// written in that same order. The category is written as an upper-case word. Reordering members
// breaks both this initialiser and the expected text.
TEST(Records, FileItemMembersInOrder) {
  FileItem item{"/d/a.txt",
                "a.txt",
                "/d/a.txt",
                1536,
                "1.5 KB",
                1700000000000,
                "2023-11-14:22.13",
                "Older",
                false,
                false,
                "txt",
                {"Downloads", "#607D8B"},
                FileCategory::kDocuments};
  EXPECT_EQ(
      EncodeJson(ToJson(item)),
      R"({"id":"/d/a.txt","name":"a.txt","path":"/d/a.txt","size":1536,"formattedSize":"1.5 KB",)"
      R"("lastModified":1700000000000,"timestamp":"2023-11-14:22.13","timeBucket":"Older",)"
      R"("isDirectory":false,"isProtected":false,"extension":"txt",)"
      R"("source":{"displayName":"Downloads","colorHex":"#607D8B"},"category":"DOCUMENTS"})");
}

// Listings are written straight as text; they must read exactly as the encoder writes their
// records: every member in order, every kind of text, both flags, sizes of any sign, and the
// access issue only when there is one.
TEST(Records, ListingTextIsTheEncodedRecord) {
  // The name is the text after the last '/'. Every path here has one; with none, rfind gives npos,
  // npos + 1 wraps to 0, and the name would be the whole path. lastModified is -5 so that negative
  // numbers are covered.
  auto item = [](std::string path, int64_t size, bool dir, bool prot, FileCategory cat) {
    return FileItem{path,
                    path.substr(path.rfind('/') + 1),
                    path,
                    size,
                    "1.5 KB",
                    -5,
                    "2023-11-14:22.13",
                    "Today",
                    dir,
                    prot,
                    "txt",
                    {"WhatsApp", "#25D366"},
                    cat};
  };
  FileListingResult listing;
  EXPECT_EQ(EncodeListingJson(listing), EncodeJson(ToJson(listing)));
  // The rows cover characters that need JSON escaping (<, &, quotes, backslash), valid multi-byte
  // UTF-8 followed by a stray 0xff byte, and control bytes. They also cover negative, INT64_MAX
  // and INT64_MIN sizes and all four combinations of the two flags. The length 10 keeps the
  // literal's written "\0" plus its terminating NUL, so that name ends in two NUL bytes.
  listing.items = {
      item("/d/a.txt", 1536, false, false, FileCategory::kDocuments),
      item("/d/<b>&\"q\"\\.sh", -1, false, true, FileCategory::kApps),
      item("/d/caf\xC3\xA9\xE2\x80\xA8\xff", INT64_MAX, true, false, FileCategory::kOther),
      item(std::string("/d/ctl\t\x01\0", 10), INT64_MIN, true, true, FileCategory::kImages),
  };
  EXPECT_EQ(EncodeListingJson(listing), EncodeJson(ToJson(listing)));
  // The access issue adds escapable text and a true flag; clearing items afterwards checks an
  // issue with an empty list.
  listing.accessIssue = FolderAccessIssue{"/d<", "Permission Denied for d", "Grant & go.", true};
  EXPECT_EQ(EncodeListingJson(listing), EncodeJson(ToJson(listing)));
  listing.items.clear();
  EXPECT_EQ(EncodeListingJson(listing), EncodeJson(ToJson(listing)));
}

TEST(Records, OmittedWhenEmptyAndNullVersusEmptyLists) {
  FileListingResult listing;
  // An empty item list is written as [], and an unset accessIssue is left out entirely; once set,
  // it follows items.
  EXPECT_EQ(EncodeJson(ToJson(listing)), R"({"items":[]})");
  listing.accessIssue = FolderAccessIssue{"/d", "Permission Denied for d", "Grant access.", false};
  EXPECT_EQ(EncodeJson(ToJson(listing)),
            R"({"items":[],"accessIssue":{"path":"/d","title":"Permission Denied for d",)"
            R"("guidance":"Grant access.","canOpenPrivacySettings":false}})");

  // An empty fileItem is left out, while the non-empty url is written.
  QuickJumpItem link{"link-1",    "url", "GitHub", "github.com", 5, "https://github.com",
                     std::nullopt};
  EXPECT_EQ(EncodeJson(ToJson(link)),
            R"({"id":"link-1","type":"url","title":"GitHub","subtitle":"github.com","timestamp":5,)"
            R"("url":"https://github.com"})");
  // An empty url string is left out, just as an unset fileItem was above, and a set FileItem is
  // written as a nested object.
  QuickJumpItem file{"/d/a", "file", "a", "Downloads", 6, "", FileItem{}};
  Json fileJson = ToJson(file);
  EXPECT_FALSE(fileJson.contains("url"));
  EXPECT_TRUE(fileJson["fileItem"].is_object());

  NoteItem note;
  // An empty tag list stays an empty array.
  EXPECT_TRUE(ToJson(note)["tags"].is_array());
  EXPECT_EQ(ToJson(note)["tags"].size(), 0u);

  SyncSnapshot snap;
  Json s = ToJson(snap);
  // Unlike note tags, the snapshot's empty lists and unset optionals are written as null. hotspot
  // is always an object, and the platform defaults to "LINUX".
  EXPECT_TRUE(s["peers"].is_null());
  EXPECT_TRUE(s["sharedFiles"].is_null());
  EXPECT_TRUE(s["hotspot"].is_object());
  EXPECT_TRUE(s["incomingRequest"].is_null());
  EXPECT_TRUE(s["transferProgress"].is_null());
  EXPECT_TRUE(s["lastReceivedFile"].is_null());
  EXPECT_EQ(s["platform"], "LINUX");
  std::vector<std::string> keys;
  // The check relies on keys iterating in the order ToJson wrote them. historyVersion must be the
  // last key, and the other 23 must appear exactly in this order.
  for (auto it = s.begin(); it != s.end(); ++it) keys.push_back(it.key());
  ASSERT_FALSE(keys.empty());
  EXPECT_EQ(keys.back(), "historyVersion");
  keys.pop_back();
  EXPECT_EQ(keys, (std::vector<std::string>{"deviceName",
                                            "platform",
                                            "localIp",
                                            "port",
                                            "devicePin",
                                            "webDropUrl",
                                            "isDiscovering",
                                            "hasWifiOrLan",
                                            "hotspot",
                                            "peers",
                                            "sharedFiles",
                                            "incomingRequest",
                                            "transferProgress",
                                            "lastReceivedFile",
                                            "sourceFilesVersion",
                                            "incomingWaiting",
                                            "endedRequests",
                                            "sendProgress",
                                            "receiveProgress",
                                            "shortFingerprint",
                                            "maySend",
                                            "sendError",
                                            "canRetrySend"}));

  // Ten initialisers fill the leading members and leave the identity members at their defaults.
  // The expected output shows those defaults as two empty strings and "none", placed after
  // lastSeen.
  snap.peers.push_back(PeerDevice{"192.168.1.5:8922",
                                  "Pixel",
                                  "192.168.1.5",
                                  8922,
                                  DevicePlatform::kAndroid,
                                  "Android",
                                  true,
                                  false,
                                  {"192.168.1.5"},
                                  7});
  EXPECT_EQ(EncodeJson(ToJson(snap)["peers"]),
            R"([{"id":"192.168.1.5:8922","name":"Pixel","host":"192.168.1.5","port":8922,)"
            R"("platform":"ANDROID","platformLabel":"Android","isOnline":true,"isTrusted":false,)"
            R"("candidateHosts":["192.168.1.5"],"lastSeen":7,)"
            R"("fingerprint":"","shortFingerprint":"","identityStatus":"none"}])");
}

// The identity keys come after the keys every reader of the record already knows, and each
// status has its own word.
TEST(Records, PeerIdentityKeysFollowTheOthers) {
  // The identity keys must be the last four, with lastSeen just before them, and each status is
  // written as its own lower-case word.
  const std::string fp(64, 'a');
  const struct {
    IdentityStatus status;
    const char* word;
  } cases[] = {{IdentityStatus::kNone, "none"},
               {IdentityStatus::kVerified, "verified"},
               {IdentityStatus::kUnverified, "unverified"}};
  for (const auto& c : cases) {
    PeerDevice p;
    p.fingerprint = fp;
    p.shortFingerprint = "K7QF-2M9X-0D4T-HV8B";
    p.identityStatus = c.status;
    const Json j = ToJson(p);
    std::vector<std::string> keys;
    for (const auto& [k, v] : j.items()) keys.push_back(k);
    // Guards keys.end() - 4 from stepping before the start when fewer than four keys come out.
    ASSERT_GE(keys.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(keys.end() - 4, keys.end()),
              (std::vector<std::string>{"lastSeen", "fingerprint", "shortFingerprint",
                                        "identityStatus"}));
    EXPECT_EQ(j["fingerprint"], fp);
    EXPECT_EQ(j["shortFingerprint"], "K7QF-2M9X-0D4T-HV8B");
    EXPECT_EQ(j["identityStatus"], c.word);
  }
}

TEST(Records, TransferProgressFractions) {
  TransferProgress half{"a.jpg", 50, 100, 0.5, false, false, "Sending"};
  EXPECT_EQ(EncodeJson(ToJson(half)),
            R"({"fileName":"a.jpg","bytesTransferred":50,"totalBytes":100,"percentage":0.5,)"
            R"("isCompleted":false,"isError":false,"message":"Sending"})");
  TransferProgress done{"a.jpg", 100, 100, 1.0, true, false, ""};
  // The fraction is a double; whole values encode without a fraction part, so 1.0 gives "1" and a
  // default-built record gives "0".
  EXPECT_EQ(EncodeJson(ToJson(done)["percentage"]), "1");
  TransferProgress none{};
  EXPECT_EQ(EncodeJson(ToJson(none)["percentage"]), "0");
}

// ProgressDone sets totalBytes to the byte count and the fraction to 1, even for zero bytes, where
// 0/0 would have no value. ProgressFailed computes the fraction itself: 30 / 120 = 0.25, and 0
// when the total is 0, avoiding a division by zero. ProgressUnderWay passes the given fraction
// through.
TEST(Records, ProgressRecordsOfEachKind) {
  struct Case {
    const char* what;
    TransferProgress p;
    std::string json;
  } cases[] = {
      {"under way", ProgressUnderWay("a.jpg", 25, 100, 0.25, "Sending to Pixel (25%)..."),
       R"({"fileName":"a.jpg","bytesTransferred":25,"totalBytes":100,"percentage":0.25,)"
       R"("isCompleted":false,"isError":false,"message":"Sending to Pixel (25%)..."})"},
      {"done", ProgressDone("a.jpg", 100, "Sent to Pixel!"),
       R"({"fileName":"a.jpg","bytesTransferred":100,"totalBytes":100,"percentage":1,)"
       R"("isCompleted":true,"isError":false,"message":"Sent to Pixel!"})"},
      {"done without bytes", ProgressDone("a.jpg", 0, "Staged"),
       R"({"fileName":"a.jpg","bytesTransferred":0,"totalBytes":0,"percentage":1,)"
       R"("isCompleted":true,"isError":false,"message":"Staged"})"},
      {"failed part way", ProgressFailed("a.jpg", 30, 120, "write: broken pipe"),
       R"({"fileName":"a.jpg","bytesTransferred":30,"totalBytes":120,"percentage":0.25,)"
       R"("isCompleted":false,"isError":true,"message":"write: broken pipe"})"},
      {"failed without a total", ProgressFailed("a.jpg", 30, 0, "Transfer interrupted"),
       R"({"fileName":"a.jpg","bytesTransferred":30,"totalBytes":0,"percentage":0,)"
       R"("isCompleted":false,"isError":true,"message":"Transfer interrupted"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(EncodeJson(ToJson(c.p)), c.json) << c.what;
}

TEST(Records, IncomingRequestCarriesPlatformNameAndLabel) {
  IncomingTransferRequest req{"r1",
                              "Mac",
                              DevicePlatform::kMac,
                              "macOS",
                              "192.168.1.9",
                              "a.png",
                              10,
                              "10.0 B",
                              "123456",
                              std::string(64, 'f'),
                              "ZZZZ-ZZZZ-ZZZZ-ZZZZ",
                              "new"};
  // The platform is written both as its wire word ("MAC") and as the label passed in;
  // senderIdentity is plain text copied through.
  EXPECT_EQ(
      EncodeJson(ToJson(req)),
      R"({"id":"r1","senderName":"Mac","senderPlatform":"MAC","platformLabel":"macOS",)"
      R"("senderHost":"192.168.1.9","fileName":"a.png","fileSize":10,"formattedSize":"10.0 B",)"
      R"("verificationPin":"123456","senderFingerprint":")" +
          std::string(64, 'f') +
          R"(","senderShortFingerprint":"ZZZZ-ZZZZ-ZZZZ-ZZZZ","senderIdentity":"new"})");
  StandingConsent standing{"192.168.1.9", "Mac", "approved", "", "192.168.1.9", 1700000000000};
  EXPECT_EQ(EncodeJson(ToJson(standing)),
            R"({"id":"192.168.1.9","name":"Mac","kind":"approved","shortFingerprint":"",)"
            R"("host":"192.168.1.9","approvedUntil":1700000000000})");
}

}  // namespace
}  // namespace lumodesk::model
