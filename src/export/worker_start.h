#pragma once

#include <functional>
#include <thread>

namespace veldrane {

// Starts a thread that runs `work`, throwing what std::jthread's constructor throws when the
// system refuses one. Left empty, std::jthread itself starts it; a test can make it refuse.
using WorkerStart = std::function<std::jthread(std::function<void()> work)>;

}  // namespace veldrane
