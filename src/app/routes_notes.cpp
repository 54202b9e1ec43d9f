/*
 * Binds the note URLs to notes::Service. Listing and saving share /api/notes and are told apart by
 * the request method. Deleting, pinning and building a prompt read an id, or a list of ids, from
 * the body. Saves pass through decodeNote first, which refuses a body that failed to decode or
 * whose members have the wrong JSON type. Its error text is worded like a Go json unmarshal
 * message. The other routes accept any body, and note results are converted by model::ToJson.
 */
#include "app/routes_notes.h"

#include <string_view>

#include "app/bridge.h"
#include "model/records.h"

namespace lumodesk::app {
namespace {

Result<Json> noteOrError(Result<model::NoteItem> note) {
  if (!note) return std::unexpected(note.error());
  return model::ToJson(*note);
}

// For example, {"isPinned": "yes"} gives "json: cannot unmarshal string into field isPinned of
// type boolean".
std::unexpected<Error> typeError(const Json& value, std::string_view key, std::string_view want) {
  return Fail("json: cannot unmarshal " + std::string(value.type_name()) + " into field " +
              std::string(key) + " of type " + std::string(want));
}

// The note of a save request. Unlike the other routes, a body that does not decode is refused:
// saving half a note would overwrite the stored one with empty members.
Result<model::NoteItem> decodeNote(const JsonBody& body) {
  if (!body.ok()) return Fail(body.error());

  model::NoteItem note;
  // Each string member may be absent or null. Any other non-string type refuses the whole note.
  for (std::string_view key : {"id", "title", "content", "colorHex", "timestamp", "filePath"}) {
    const Json* v = body.Find(key);
    if (v && !v->is_null() && !v->is_string()) return typeError(*v, key, "string");
  }
  if (const Json* v = body.Find("isPinned"); v && !v->is_null() && !v->is_boolean()) {
    return typeError(*v, "isPinned", "boolean");
  }
  // A float such as 1.5 fails here, since only integer numbers are accepted.
  if (const Json* v = body.Find("lastModified"); v && !v->is_null() && !v->is_number_integer()) {
    return typeError(*v, "lastModified", "integer");
  }
  if (const Json* v = body.Find("tags"); v && !v->is_null()) {
    if (!v->is_array()) return typeError(*v, "tags", "list of strings");
    // For example, ["a", null, "b"] yields the tags a and b, while ["a", 3] refuses the note.
    for (const auto& tag : *v) {
      // null is no tag, as it is no value for the other members.
      if (tag.is_null()) continue;
      if (!tag.is_string()) return typeError(tag, "tags", "list of strings");
      note.tags.push_back(tag.get<std::string>());
    }
  }
  note.id = body.String("id");
  note.title = body.String("title");
  note.content = body.String("content");
  note.colorHex = body.String("colorHex");
  note.isPinned = body.Bool("isPinned");
  return note;
}

}  // namespace

void RegisterNoteRoutes(http::Server& server, notes::Service& svc) {
  Route(server, "/api/notes", [&svc](http::Request& req, const JsonBody& body) -> Result<Json> {
    // POST saves the decoded note. Every other method, GET included, returns the stored list.
    if (req.method == "POST") {
      auto note = decodeNote(body);
      if (!note) return std::unexpected(note.error());
      return noteOrError(svc.SaveNote(*note));
    }
    auto notes = svc.GetNotes();
    if (!notes) return std::unexpected(notes.error());
    return model::ToJsonList(*notes);
  });
  Route(server, "/api/notes/delete", [&svc](http::Request&, const JsonBody& body) -> Result<Json> {
    // A delete that succeeds answers {"ok": true}, and a failure becomes a 400 carrying the
    // service's message.
    if (auto st = svc.DeleteNote(body.String("id")); !st) {
      return std::unexpected(st.error());
    }
    return OkJson();
  });
  Route(server, "/api/notes/pin", [&svc](http::Request&, const JsonBody& body) -> Result<Json> {
    return noteOrError(svc.TogglePin(body.String("id")));
  });
  Route(server, "/api/notes/gemini-prompt",
        [&svc](http::Request&, const JsonBody& body) -> Result<Json> {
          // The prompt is built from the notes whose ids are listed and from the topic, and is
          // answered as {"prompt": ...}.
          auto prompt =
              notes::GenerateGeminiPrompt(svc, body.StringList("noteIds"), body.String("topic"));
          if (!prompt) return std::unexpected(prompt.error());
          return Json(nlohmann::json{{"prompt", *prompt}});
        });
}

}  // namespace lumodesk::app
