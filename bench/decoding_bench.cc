// Decoding a 100-record DescribeDomainRecords answer into its response
// record, beside its floor: one plain parse of the same body into a RapidJSON
// document.
#include <benchmark/benchmark.h>

#include <initializer_list>
#include <string>
#include <string_view>

#include "base/logger.h"
#include "dnsapi/api_response.h"
#include "dnsapi/api_trace.h"
#include "dnsapi/dns_responses.h"
#include "platform/http_transport.h"
#include "rapidjson/document.h"

namespace kiro::dnsapi {
namespace {

class NullSink : public LineSink {
 public:
  void Write(std::string_view /*line*/) override {}
};

void Append(std::string& out, std::initializer_list<std::string_view> pieces) {
  for (const std::string_view piece : pieces) out += piece;
}

// A full page of a zone listing as the service writes it: compact, every
// record with its usual keys (two of them unknown to the decoder), mostly A
// records, with AAAA, CNAME, MX and TXT records mixed in.
std::string ListingBody(int records) {
  std::string body = R"({"TotalCount":)" + std::to_string(records) +
                     R"(,"PageSize":100,"PageNumber":1,)"
                     R"("RequestId":"536E9CAD-DB30-4647-AC87-AA5CC38C5382",)"
                     R"("DomainRecords":{"Record":[)";
  for (int i = 0; i < records; ++i) {
    const std::string n = std::to_string(i);
    std::string type = "A";
    std::string value = "203.0.113." + std::to_string(i % 250);
    std::string extra;
    const std::string record_id = std::to_string(17'000'000'000'000'000 + i);
    switch (i % 10) {
      case 7:
        type = "AAAA";
        value = "2001:db8::" + n;
        break;
      case 8:
        type = "MX";
        value = "mx" + n + ".example.com";
        extra = R"("Priority":10,)";
        break;
      case 9:
        type = (i % 20 == 9) ? "CNAME" : "TXT";
        value = type == "TXT" ? "v=spf1 include:spf.example.net -all" : "edge.example.net";
        extra = R"("Remark":"managed by hand",)";
        break;
      default:
        break;
    }
    if (i > 0) body += ',';
    Append(body, {R"({"RR":"node)", n, R"(","Line":"default","Status":"ENABLE","Locked":false,)",
                  R"("Type":")", type, R"(","DomainName":"example.com","Value":")", value, R"(",)",
                  extra, R"("RecordId":")", record_id, R"(","TTL":600,"Weight":1,)",
                  R"("CreateTimestamp":1666501957000,"UpdateTimestamp":1666501957000})"});
  }
  body += "]}}";
  return body;
}

const std::string& Body() {
  static const std::string body = ListingBody(100);
  return body;
}

void DecodeDescribeDomainRecords(benchmark::State& state) {
  NullSink sink;
  const ApiTrace trace(false, sink);
  platform::HttpResponse http;
  http.status = 200;
  http.body = Body();
  for (auto _ : state) {
    DescribeDomainRecordsResponse response;
    const Error err = DecodeResponse(http, response, "JSON", trace);
    if (!err.ok() || response.DomainRecords.Record.size() != 100) {
      state.SkipWithError("the listing did not decode");
      break;
    }
    benchmark::DoNotOptimize(response);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Body().size()));
}
BENCHMARK(DecodeDescribeDomainRecords);

void PlainJsonParse(benchmark::State& state) {
  const std::string& body = Body();
  for (auto _ : state) {
    rapidjson::Document doc;
    doc.Parse(body.data(), body.size());
    if (doc.HasParseError()) {
      state.SkipWithError("the listing did not parse");
      break;
    }
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(PlainJsonParse);

}  // namespace
}  // namespace kiro::dnsapi
