// vorn_tessary._native.virus_scanner: the clamd client. Scans run with the
// GIL released; a file with a descriptor is streamed straight from it.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include <unistd.h>

#include "python/bind/binding.h"
#include "python/bind/declaration.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/py_str_repr.h"
#include "vorn_tessary/virus_scanner/clamd_client.h"

namespace vorn_tessary::py_bind {
namespace virus_scanner_binding {

using virus_scanner::ClamdNetworkSocket;
using virus_scanner::ClamdScanResult;

// {name: (status, reason)} in the daemon's order. A name answered twice
// keeps its detection; twice without one is no reply the daemon gives.
py::dict to_python(const ClamdScanResult& result) {
  std::vector<const virus_scanner::ClamdVerdict*> kept;
  for (const auto& v : result) {
    auto same = std::find_if(kept.begin(), kept.end(), [&](const auto* k) { return k->name == v.name; });
    if (same == kept.end()) {
      kept.push_back(&v);
    } else if (v.status == "FOUND" && (*same)->status != "FOUND") {
      *same = &v;
    } else if ((*same)->status != "FOUND") {
      throw virus_scanner::ClamdResponseError("clamd answered more than one verdict for " + repr_str(v.name));
    }
  }
  py::dict out;
  for (const auto* v : kept) {
    out[py::str(v->name)] =
        py::make_tuple(v->status, v->reason ? py::object(py::str(*v->reason)) : py::object(py::none()));
  }
  return out;
}

// Fills up to `capacity` bytes from `fd`; fewer only at the end.
size_t read_fd(int fd, char* buffer, size_t capacity) {
  size_t got = 0;
  while (got < capacity) {
    ssize_t n = ::read(fd, buffer + got, capacity - got);
    if (n > 0) {
      got += static_cast<size_t>(n);
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      throw OSError(std::string("reading the file to scan failed: ") + std::strerror(errno));
    }
  }
  return got;
}

py::dict instream(const ClamdNetworkSocket& self, py::object file) {
  int fd = -1;
  if (py::hasattr(file, "fileno")) {
    try {
      file.attr("flush")();  // nothing buffered stands between the descriptor and its position
      fd = file.attr("fileno")().cast<int>();
    } catch (py::error_already_set&) {
      fd = -1;  // a file object without a descriptor (io.BytesIO)
    }
  }
  if (fd >= 0) {
    return to_python(without_gil(
        [](const ClamdNetworkSocket& self, int fd) {
          return self.instream([fd](char* buffer, size_t capacity) { return read_fd(fd, buffer, capacity); });
        },
        self, fd));
  }
  const py_callback<size_t(char*, size_t)> read(file.attr("read"));
  return to_python(without_gil(
      [](const ClamdNetworkSocket& self, const py_callback<size_t(char*, size_t)>& read) {
        return self.instream([&read](char* buffer, size_t capacity) {
          return read.with_callable([&](const py::object& read) {
            py::bytes chunk = read(capacity);
            std::string_view view = chunk;
            if (view.size() > capacity) throw ValueError("read() returned more bytes than asked for");
            std::memcpy(buffer, view.data(), view.size());
            return view.size();
          });
        });
      },
      self, read));
}

}  // namespace virus_scanner_binding

namespace virus_scanner_family {
using namespace virus_scanner;
// Both scans build their verdicts as a dict, and instream reads the caller's
// file object: the GIL is let go around the daemon's exchange only.
constexpr bool by_hand(std::string_view, std::string_view operation) {
  return operation == "instream" || operation == "scan";
}
template <class Cls>
void bind_by_hand(Cls& cls, const char* component, std::string_view operation) {
  if (operation == "instream") {
    def_plain(cls, component, operation, &virus_scanner_binding::instream, py::arg("buff"));
    return;
  }
  def_plain(
      cls, component, operation,
      [](const ClamdNetworkSocket& self, const std::string& file) {
        return virus_scanner_binding::to_python(without_gil(&ClamdNetworkSocket::scan, self, file));
      },
      py::arg("file"));
}
#include "python/bind/declaration_family.inc"
}  // namespace virus_scanner_family

void bind_virus_scanner(py::module_& m) {
  // Module functions, which no class declaration holds.
  m.def("default_timeout", &virus_scanner::default_timeout,
        "Seconds a client built without a time-out waits for the connection and for each "
        "answer of the daemon (300 unless set).");
  m.def("set_default_timeout", &virus_scanner::set_default_timeout, py::arg("seconds"),
        "Sets default_timeout() for every client from now on; ValueError unless positive.");
  virus_scanner_family::bind_family<"virus_scanner">(m);
  // Read-only attributes, which the table has no row for.
  bound_class<virus_scanner::ClamdNetworkSocket>()
      .def_property_readonly("host", &virus_scanner::ClamdNetworkSocket::host)
      .def_property_readonly("port", &virus_scanner::ClamdNetworkSocket::port)
      .def_property_readonly("timeout", &virus_scanner::ClamdNetworkSocket::timeout);
}

}  // namespace vorn_tessary::py_bind
