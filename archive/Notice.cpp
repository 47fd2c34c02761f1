#include "Notice.hpp"

#include <cstdio>
#include <utility>

namespace vellumox {
namespace {

NoticeHandler& CurrentHandler() {
  static NoticeHandler handler;
  return handler;
}

void WriteToStandardError(const std::string& Caption, const std::string& Text) {
  std::fprintf(stderr, "%s: %s\n", Caption.c_str(), Text.c_str());
  std::fflush(stderr);
}

}  // namespace

NoticeHandler setNoticeHandler(NoticeHandler handler) { return std::exchange(CurrentHandler(), std::move(handler)); }

void showNotice(const std::string& caption, const std::string& text) {
  if (const NoticeHandler& handler = CurrentHandler())
    handler(caption, text);
  else
    WriteToStandardError(caption, text);
}

}  // namespace vellumox
