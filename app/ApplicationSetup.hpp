// What the program tells Qt about itself before its window is made.
#pragma once

namespace vellumox {

// The name and desktop entry. No display name: Qt would append it to every
// window title ("Error — Vellumox"), and the captions must stay as they are.
void prepareApplication();

}  // namespace vellumox
