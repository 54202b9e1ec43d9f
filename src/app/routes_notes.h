// The API routes of the note store and the prompt compiler.
#pragma once

#include "http/http.h"
#include "notes/service.h"

namespace lumodesk::app {

// Installs /api/notes (POST saves a note, any other method lists them), /api/notes/delete,
// /api/notes/pin and /api/notes/gemini-prompt. The service must outlive the server.
void RegisterNoteRoutes(http::Server& server, notes::Service& service);

}  // namespace lumodesk::app
