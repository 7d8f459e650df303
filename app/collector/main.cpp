// ruvado-collector: a measurement host on the loopback interface that
// prints what the application uploads, decoded with the message model.
// Point the application at it with VEVUZO_MEASUREMENT_HOST (scripts/collector
// prints the line to use). Every other request (config fetches, tag pixels,
// service calls) is printed as one line; all are answered 204.

#include <httplib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/collector/UploadPrinter.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: ruvado-collector [--port PORT]   (default 8089; 0 picks a free one)\n");
  return 2;
}

void print(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  int port = 8089;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
      char* end = nullptr;
      const long value = std::strtol(argv[++i], &end, 10);
      if (!end || *end != '\0' || value < 0 || value > 65535) return usage();
      port = static_cast<int>(value);
    } else {
      return usage();
    }
  }

  httplib::Server server;
  server.set_payload_max_length(collector::kMaxUploadBytes + 1);
  server.set_read_timeout(10, 0);
  server.Post("/a", [](const httplib::Request& request, httplib::Response& response) {
    const platform::Data body(request.body.begin(), request.body.end());
    print("upload POST /a, " + std::to_string(body.size()) + " bytes (" + request.get_header_value("Content-Type") +
          ")\n" + collector::describeUpload(body));
    response.status = 204;
  });
  auto other = [](const httplib::Request& request, httplib::Response& response) {
    std::string target = request.path;
    std::string query;
    for (const auto& [key, value] : request.params)
      query += (query.empty() ? "?" : "&") + key + "=" + value;
    print(request.method + " " + target + query + " (" + std::to_string(request.body.size()) + " bytes)\n");
    response.status = 204;
  };
  server.Get(".*", other);
  server.Post(".*", other);

  if (port == 0) {
    port = server.bind_to_any_port("127.0.0.1");
    if (port < 0) {
      std::fprintf(stderr, "ruvado-collector: cannot listen on 127.0.0.1\n");
      return 1;
    }
  } else if (!server.bind_to_port("127.0.0.1", port)) {
    std::fprintf(stderr, "ruvado-collector: cannot listen on 127.0.0.1:%d (in use?)\n", port);
    return 1;
  }
  print("ruvado-collector: listening on http://127.0.0.1:" + std::to_string(port) + "\n");
  return server.listen_after_bind() ? 0 : 1;
}
