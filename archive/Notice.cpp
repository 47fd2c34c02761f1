/*
 * Keeps one handler for the whole process and sends each notice to it, or to standard error while
 * none is installed.
 */
#include "Notice.hpp"

#include <cstdio>
#include <utility>

namespace vellumox {
namespace {

// Built on first use, so a handler can be installed even during static initialisation.
NoticeHandler& currentHandler() {
  static NoticeHandler handler;
  return handler;
}

void writeToStandardError(const std::string& Caption, const std::string& Text) {
  std::fprintf(stderr, "%s: %s\n", Caption.c_str(), Text.c_str());
  std::fflush(stderr);
}

}  // namespace

NoticeHandler setNoticeHandler(NoticeHandler handler) { return std::exchange(currentHandler(), std::move(handler)); }

void showNotice(const std::string& caption, const std::string& text) {
  if (const NoticeHandler& handler = currentHandler())
    handler(caption, text);
  else
    writeToStandardError(caption, text);
}

}  // namespace vellumox
