#include "agent/settings.h"

#include "base/build_constants.h"

namespace kiro {

void DefineFlags(FlagSet& flags, Settings* settings, const std::string& host_name) {
  flags.String(
      "nid", &settings->nid, host_name,
      std::string("以,分隔的节点代码列表，<nid>.") + build::kDomain + "指向此节点互联网IP");
  flags.String("url", &settings->urls, build::kIpEchoUrl, "获取客户端公网ip的url");
  flags.Bool("v", &settings->version, false, "显示版本号");
  flags.Int32("s", &settings->delay_secs, 60, "IP刷新周期/秒");
  flags.Bool("u", &settings->autoUpdate, false, "是否启动自动更新");
  flags.Bool("once", &settings->once, false,
             "只运行一轮：更新节点记录后退出（0：全部指向当前IP，1：未完成）");
  flags.String("status", &settings->status_file, "",
               "每次探测和API调用后重写的Prometheus状态文件（node_exporter textfile格式）");
  flags.String("url6", &settings->urls6, build::kIpEchoUrl6,
               "获取客户端公网IPv6的url，为空则不维护AAAA记录");
  flags.String("service", &settings->service, "",
               "Windows服务（须为第一个参数）：install [参数...] 注册为服务，uninstall 删除服务");
}

std::string FlagConflict(const Settings& settings) {
  if (settings.once && settings.autoUpdate) return "flags -once and -u cannot be used together";
  return std::string();
}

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
