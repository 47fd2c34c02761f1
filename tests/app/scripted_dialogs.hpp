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
  QString details;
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
  std::function<void()> onQuestion;  // runs before the question is answered
};

class ScriptedDialogs final : public vellumox::FormDialogs {
 public:
  explicit ScriptedDialogs(State& script) : s_(script) {}

  void showMessage(QWidget*, const QString& text, const QString& caption, vellumox::MessageIcon icon,
                   const QString& details) override {
    s_.messages.push_back({text, caption, icon, details});
    if (s_.onMessage) s_.onMessage(s_.messages.back());
  }
  bool confirm(QWidget*, const QString& caption, const QString& text) override {
    s_.questionCaptions.push_back(caption);
    s_.questions.push_back(text);
    if (s_.onQuestion) s_.onQuestion();
    if (s_.answers.empty()) return false;
    const bool yes = s_.answers.front();
    s_.answers.pop_front();
    return yes;
  }
  std::optional<QString> chooseArchive(QWidget*) override {
    ++s_.archiveDialogs;
    return s_.archiveChoice;
  }
  std::optional<QString> chooseFolder(QWidget*, const QString& prompt, const QString& startFolder) override {
    s_.folderPrompts.push_back(prompt);
    s_.folderStarts.push_back(startFolder);
    return s_.folderChoice;
  }
  void openExternally(const QUrl& target) override { s_.opened.push_back(target); }
  void showNotice(const QString& caption, const QString& text) override { s_.notices.emplace_back(caption, text); }

 private:
  State& s_;
};

}  // namespace app_test
