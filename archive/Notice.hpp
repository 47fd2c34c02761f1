// A notice to the person at the machine, from code that has no window of its
// own. A headless caller gets standard error; the window installs a message box.
#pragma once

#include <functional>
#include <string>

namespace vellumox {

using NoticeHandler = std::function<void(const std::string& caption, const std::string& text)>;

// Installs the handler and returns the one it replaces; an empty handler
// restores the default (standard error).
NoticeHandler setNoticeHandler(NoticeHandler handler);

void showNotice(const std::string& caption, const std::string& text);

}  // namespace vellumox
