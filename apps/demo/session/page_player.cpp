#include "apps/demo/session/page_player.h"

namespace mirlo_demo {

void PagePlayer::OnDriverLine(const std::string& line) {
    for (std::string_view verb : {"load ", "back ", "forward ", "navigate "}) {
        if (line.rfind(verb, 0) == 0) {
            show(line.substr(verb.size()));
            return;
        }
    }
}

void PagePlayer::show(const std::string& url) {
    const auto answer = server_.Get(url);
    current_ = GamePage::Parse(url, server_.BaseUrl(), answer.body);
    if (pageListener_) pageListener_(url, answer.status, *current_);
    for (const auto& message : current_->LoadMessages()) driver_.Send("message " + message);
}

bool PagePlayer::Tap(std::string_view command, std::optional<std::string_view> firstArgument) {
    if (!current_) return false;
    const auto control = current_->Find(command, firstArgument);
    if (!control || control->kind != PageControl::Kind::Button) return false;
    return driver_.Send("message " + GamePage::TapMessage(*control));
}

bool PagePlayer::Submit(std::string_view command, const std::map<std::string, std::string>& values) {
    if (!current_) return false;
    const auto control = current_->Find(command);
    if (!control || control->kind != PageControl::Kind::Form) return false;
    return driver_.Send("message " + GamePage::SubmitMessage(*control, values));
}

}  // namespace mirlo_demo
