#include "agent/settings.h"

#include <tuple>

#include "address/iface_probe.h"
#include "agent/flag_set.h"
#include "base/build_constants.h"
#include "base/text.h"
#include "notify/webhook.h"

namespace kiro {
namespace {

constexpr size_t kMaxLabel = 63;
constexpr size_t kMaxName = 253;

bool IsLabelChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

// Why `code` cannot be a node record's host record in `domain`; empty when
// it can.
std::string CodeFault(std::string_view code, std::string_view domain) {
  if (code.empty()) return "an empty node code";
  if (code == "*") return "a wildcard, which would catch every unassigned name of the zone";
  if (code == "@") return "the zone itself, not a node";
  for (char c : code) {
    if (static_cast<unsigned char>(c) >= 0x80) return "not ASCII: write the name in its xn-- form";
  }
  for (const std::string& label : Split(code, '.')) {
    if (label.empty() || label.size() > kMaxLabel) return "each label must be 1 to 63 characters";
    for (char c : label) {
      if (!IsLabelChar(c)) return "a label holds only letters, digits, hyphens and underscores";
    }
  }
  if (code.size() + 1 + domain.size() > kMaxName) {
    return "the record's name would be longer than 253 characters";
  }
  return std::string();
}

}  // namespace

void DefineFlags(FlagSet& flags, Settings* settings, const std::string& host_name) {
  flags.String(
      "nid", &settings->nid, host_name,
      std::string("以,分隔的节点代码列表，<nid>.") + build::kDomain + "指向此节点互联网IP");
  flags.String("url", &settings->urls, build::kIpEchoUrl, "获取客户端公网ip的url",
               &settings->urls_given);
  flags.Bool("v", &settings->version, false, "显示版本号");
  flags.Int32("s", &settings->delay_secs, 60, "IP刷新周期/秒");
  flags.Bool("u", &settings->autoUpdate, false, "是否启动自动更新");
  flags.Bool("once", &settings->once, false,
             "只运行一轮：更新节点记录后退出（0：全部指向当前IP，1：未完成）");
  flags.String("status", &settings->status_file, "",
               "每次探测和API调用后重写的Prometheus状态文件（node_exporter textfile格式）");
  flags.String("url6", &settings->urls6, build::kIpEchoUrl6,
               "获取客户端公网IPv6的url，为空则不维护AAAA记录", &settings->urls6_given);
  flags.String("service", &settings->service, "",
               "Windows服务（须为第一个参数）：install [参数...] 注册为服务，uninstall 删除服务");
  flags.String("iface", &settings->iface, "", "从此网络接口取IPv4地址（代替-url）",
               &settings->iface_given);
  flags.String("iface6", &settings->iface6, "",
               "从此网络接口取稳定的IPv6地址（代替-url6，不用临时地址），维护AAAA记录",
               &settings->iface6_given);
  flags.Bool("check", &settings->check, false,
             "只读检查：不做任何修改，打印计划和问题后退出（0：可以运行，1：运行会失败）");
  flags.String("hook", &settings->hook, "",
               "每个事件（记录创建、更新、失败、恢复等）运行的程序，事件字段在KIRO_*环境变量中");
  flags.String("webhook", &settings->webhook, "", "每个事件以JSON POST到的http或https URL");
}

std::string FlagConflict(const Settings& settings) {
  if (settings.once && settings.autoUpdate) return "flags -once and -u cannot be used together";
  if (settings.urls_given && settings.iface_given) {
    return "flags -url and -iface cannot be used together";
  }
  if (settings.urls6_given && settings.iface6_given) {
    return "flags -url6 and -iface6 cannot be used together";
  }
  for (const auto& [flag, name, given] :
       {std::tuple("iface", &settings.iface, settings.iface_given),
        std::tuple("iface6", &settings.iface6, settings.iface6_given)}) {
    if (!given) continue;
    const char* why = name->empty() ? "no interface name"
                      : name->find(',') != std::string::npos
                          ? "an interface name must not hold a comma"
                          : nullptr;
    if (why != nullptr) {
      return "invalid value " + QuoteText(*name) + " for flag -" + flag + ": " + why;
    }
  }
  if (settings.check && settings.once) return "flags -check and -once cannot be used together";
  // The URL itself is not repeated: its path often holds the receiver's token.
  if (!settings.webhook.empty()) {
    if (const std::string why = notify::WebhookUrlFault(settings.webhook); !why.empty()) {
      return "invalid URL for flag -webhook: " + why;
    }
  }
  if (settings.version) return std::string();
  return NodeCodeFault(settings.nid, build::kDomain);
}

std::string NodeCodeFault(std::string_view nid, std::string_view domain) {
  for (const std::string& part : Split(nid, ',')) {
    const std::string_view code = TrimUnicodeSpace(part);
    if (std::string why = CodeFault(code, domain); !why.empty()) {
      return "invalid node code \"" + std::string(code) + "\" in -nid: " + why;
    }
  }
  return std::string();
}

std::string AddressRing(const Settings& settings) {
  return settings.iface.empty() ? settings.urls : address::InterfaceLabel(settings.iface);
}

std::string AddressRing6(const Settings& settings) {
  return settings.iface6.empty() ? settings.urls6 : address::InterfaceLabel(settings.iface6);
}

bool DualStack(const Settings& settings) { return !AddressRing6(settings).empty(); }

std::string Banner() {
  std::string line = build::kProgramName;
  for (const char* field :
       {build::kAppVer, build::kBuildTime, build::kSystemName, build::kArchName, build::kDomain}) {
    line += ' ';
    line += field;
  }
  return line + "\n";
}

}  // namespace kiro
