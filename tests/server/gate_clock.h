// A moment `ms` milliseconds from now on the render gate's clock.
#pragma once

#include <chrono>

#include "server/render_gate.h"

inline tavrin::host::RenderGate::Clock::time_point in_ms(int ms) {
    return tavrin::host::RenderGate::Clock::now() + std::chrono::milliseconds(ms);
}
