// The program's view of HTTP, modelled on Go's net/http: a Request with a streaming body, a
// ResponseWriter, exact-path routing with one fallback, and a Server with bounds on what clients
// may hold and a stop that keeps its deadline. Boost.Beast stays behind these headers; this one
// gathers them for the modules that use HTTP.
#pragma once

#include "http/assets.h"
#include "http/client.h"
#include "http/date.h"
#include "http/headers.h"
#include "http/request.h"
#include "http/response.h"
#include "http/server.h"
#include "http/static_files.h"
