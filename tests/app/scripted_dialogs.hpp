// Dialogs answered from a script, recording what the window showed. A hook
// may run while a message is "shown", to look at the window at that moment.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include <QString>
#include <QUrl>

#include "FormDialogs.hpp"

namespace app_test {

struct ShownMessage {
  QString text;
  QString caption;
  vellumox::MessageIcon icon;
};

struct State {
  std::vector<ShownMessage> messages;
  std::vector<QString> questions;  // confirmation texts
  std::vector<QString> questionCaptions;
  std::deque<bool> answers;  // Yes (true) / No; an empty queue answers No
  std::optional<QString> archiveChoice;
  int archiveDialogs = 0;
  std::optional<QString> folderChoice;
  std::vector<QString> folderPrompts;
  std::vector<QString> folderStarts;
  std::vector<QUrl> opened;
  std::vector<std::pair<QString, QString>> notices;
  std::function<void(const ShownMessage&)> onMessage;
};

class ScriptedDialogs final : public vellumox::FormDialogs {
 public:
  explicit ScriptedDialogs(State& Script) : s_(Script) {}

  void showMessage(QWidget*, const QString& Text, const QString& Caption, vellumox::MessageIcon Icon) override {
    s_.messages.push_back({Text, Caption, Icon});
    if (s_.onMessage) s_.onMessage(s_.messages.back());
  }
  bool confirm(QWidget*, const QString& Caption, const QString& Text) override {
    s_.questionCaptions.push_back(Caption);
    s_.questions.push_back(Text);
    if (s_.answers.empty()) return false;
    const bool yes = s_.answers.front();
    s_.answers.pop_front();
    return yes;
  }
  std::optional<QString> chooseArchive(QWidget*) override {
    ++s_.archiveDialogs;
    return s_.archiveChoice;
  }
  std::optional<QString> chooseFolder(QWidget*, const QString& Prompt, const QString& StartFolder) override {
    s_.folderPrompts.push_back(Prompt);
    s_.folderStarts.push_back(StartFolder);
    return s_.folderChoice;
  }
  void openExternally(const QUrl& Target) override { s_.opened.push_back(Target); }
  void showNotice(const QString& Caption, const QString& Text) override { s_.notices.emplace_back(Caption, Text); }

 private:
  State& s_;
};

}  // namespace app_test
