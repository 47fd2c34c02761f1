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

NoticeHandler SetNoticeHandler(NoticeHandler Handler) { return std::exchange(CurrentHandler(), std::move(Handler)); }

void ShowNotice(const std::string& Caption, const std::string& Text) {
  if (const NoticeHandler& handler = CurrentHandler())
    handler(Caption, Text);
  else
    WriteToStandardError(Caption, Text);
}

}  // namespace vellumox
