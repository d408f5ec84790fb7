#pragma once
// The title of the bare window program's one window, by which the start-up benchmark
// knows it.
namespace barewindow {
constexpr const char* kTitle = "VELT start-up benchmark: bare window";
}  // namespace barewindow
