// The headers that nearly every file of src/ parses, precompiled once per build (LUMODESK_PCH):
// the JSON library alone takes seconds per file. Sources still include what they use; this list
// only decides what is parsed ahead.
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>
