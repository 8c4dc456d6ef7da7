// The headers nearly every test source includes, compiled once per suite
// (a precompiled header): GoogleTest and the standard library. Qt's headers
// stay out: they define "slots" and "emit" as macros, which the support
// library uses as names, so each source includes them where it needs them.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
