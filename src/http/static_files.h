// Answers from files: the UI compiled into the binary, and single files from disk.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "http/assets.h"
#include "http/request.h"
#include "http/response.h"

namespace lumodesk::http {

// Answers from embedded files: "/" is index.html, "/name" the file of that name with a content
// type by extension; anything else 404 "404 page not found".
void ServeEmbedded(Request& req, ResponseWriter& w, const Assets& files);

// Serves one file from disk: Last-Modified, If-Modified-Since (304), one byte range (206, or 416
// when it cannot be satisfied; several ranges get the whole file), HEAD. The body goes by
// sendfile where the connection allows it.
void ServeFile(Request& req, ResponseWriter& w, const std::string& path,
               std::string_view contentType = {});
// The same for a regular file the caller has opened and looked up already (fd, st), so that what
// is served is the file that was checked, whatever happens to its path meanwhile.
void ServeOpenFile(Request& req, ResponseWriter& w, int fd, const struct stat& st,
                   std::string_view contentType);

// The content type for a file name's extension ("text/html; charset=utf-8" ...); empty when
// unknown.
std::string ContentTypeForName(std::string_view name);

}  // namespace lumodesk::http
