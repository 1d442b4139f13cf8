#include "agent/notifications.h"

#include <string>
#include <utility>
#include <vector>

#include "base/build_constants.h"
#include "notify/hook.h"
#include "notify/webhook.h"

namespace kiro {

Notifications::Notifications(const AgentRoot& root, StatusBoard* board) : root_(root) {
  std::vector<std::unique_ptr<notify::EventChannel>> channels;
  if (!root.settings.hook.empty()) {
    channels.push_back(std::make_unique<notify::HookChannel>(root.settings.hook));
  }
  if (!root.settings.webhook.empty()) {
    transport_ = root.new_transport();
    notify::WebhookSettings webhook = root.config.webhook;
    webhook.url = root.settings.webhook;
    channels.push_back(std::make_unique<notify::WebhookChannel>(
        std::move(webhook), *transport_, root.config.web_proxy, root.sleeper));
  }
  if (channels.empty()) return;
  notify::DeliveryReport report;
  if (board != nullptr) {
    std::vector<std::string> names;
    names.reserve(channels.size());
    for (const auto& channel : channels) names.emplace_back(channel->name());
    board->SetNotifyChannels(names);
    report = [board, &log = root.log](const std::string& channel, bool delivered) {
      board->NotificationOutcome(channel, delivered);
      board->WriteOrLog(log);
    };
  }
  notifier_ = std::make_unique<notify::Notifier>(std::move(channels), root.log, std::move(report));
}

EventSink Notifications::sink() { return notifier_ ? notifier_->Sink() : EventSink(); }

records::RecordService& Notifications::Watching(records::RecordService& service) {
  if (!notifier_) return service;
  watching_ = std::make_unique<EventingRecordService>(service, sink(), root_.clock, build::kDomain);
  return *watching_;
}

void Notifications::Drain(std::chrono::milliseconds bound) {
  if (!notifier_) return;
  if (const size_t left = notifier_->Drain(bound); left > 0) {
    root_.log.Print({"notify:", std::to_string(left), "events not delivered before the end"});
  }
}

}  // namespace kiro
