// vorn_tessary.downloader: the retry settings of the retrying downloaders
// and the executor that runs a caller's attempt under them. Bound by hand:
// both hold the caller's Python objects (exception classes, the retry
// predicate, the log hook, an injected sleep or random source).
#include <memory>

#include "python/bind/binding.h"
#include "vorn_tessary/base/interrupts.h"
#include "vorn_tessary/base/json.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/http_client.h"
#include "vorn_tessary/downloader/direct_file_url_downloader.h"
#include "vorn_tessary/downloader/service_request.h"
#include "vorn_tessary/downloader/retryable_downloader.h"
#include "vorn_tessary/utils/file_utils.h"
#include "vorn_tessary/utils/magic_mime.h"
#include "zu_connectors/client.h"

namespace vorn_tessary::py_bind {

namespace {

using downloader::RetryConfig;
using downloader::RetryExecutor;

// The record plus the exception classes a failure must be an instance of to
// be retried.
struct PyRetryConfig {
  RetryConfig fields;
  py::tuple retry_on_exceptions = py::tuple(0);
};

py::tuple exception_classes(py::handle value) {
  if (!py::isinstance<py::tuple>(value) && !py::isinstance<py::list>(value)) {
    throw TypeError("retry_config field 'retry_on_exceptions' must be a tuple of exception classes");
  }
  py::tuple classes(py::len(value));
  size_t i = 0;
  for (py::handle cls : value) {
    if (!PyExceptionClass_Check(cls.ptr())) {
      throw TypeError("retry_config field 'retry_on_exceptions' must hold exception classes, not " +
                      py::repr(cls).cast<std::string>());
    }
    classes[i++] = cls;
  }
  return classes;
}

// Fields from a mapping over `base`: retry_on_exceptions stays a Python
// value, the rest is checked by the native record.
PyRetryConfig validated(const PyRetryConfig& base, py::handle mapping) {
  if (!py::isinstance<py::dict>(mapping)) throw TypeError("retry_config must be a dict or a RetryConfig");
  PyRetryConfig out = base;
  Json fields = base.fields.to_json();
  for (auto [key, value] : py::reinterpret_borrow<py::dict>(mapping)) {
    const std::string name = py::str(key);
    if (name == "retry_on_exceptions") {
      out.retry_on_exceptions = exception_classes(value);
    } else {
      fields[name] = to_json(value);
    }
  }
  out.fields = RetryConfig::from_json(fields);
  return out;
}

py::dict dump(const PyRetryConfig& c) {
  py::dict d = from_json(c.fields.to_json());
  d["retry_on_exceptions"] = c.retry_on_exceptions;
  return d;
}

// The executor with the caller's predicate and hooks. Its sleep releases the
// GIL and wakes for Ctrl-C unless the caller injected one.
class PyRetrying {
 public:
  PyRetrying(const PyRetryConfig& config, py::object retry, py::object before_sleep, py::object sleep,
             py::object random)
      : executor_(config.fields),
        retry_(std::move(retry)),
        before_sleep_(std::move(before_sleep)),
        sleep_(std::move(sleep)),
        random_(std::move(random)) {
    set_sleep(sleep_);
    set_random(random_);
  }

  py::object call(const py::object& fn, const py::args& args, const py::kwargs& kwargs) {
    return executor_.run(
        [&] { return fn(*args, **kwargs); },
        [&](const std::exception_ptr& error) {
          py::object value = error_value(error);
          // An interrupt or an exit is never retried, whatever the predicate says.
          if (value.is_none() || !PyErr_GivenExceptionMatches(value.ptr(), PyExc_Exception)) return false;
          return retry_(value).cast<bool>();
        },
        [&](int attempt, int attempts, double wait, const std::exception_ptr& error) {
          if (!before_sleep_.is_none()) before_sleep_(attempt, attempts, wait, error_value(error));
        });
  }

  int attempts() const { return executor_.attempts(); }
  py::object sleep() const { return sleep_; }
  void set_sleep(py::object sleep) {
    sleep_ = std::move(sleep);
    executor_.set_sleep([this](double seconds) {
      if (sleep_.is_none()) {
        run_native([&] { sleep_observing(seconds); });
      } else {
        sleep_(seconds);
      }
    });
  }
  py::object random() const { return random_; }
  void set_random(py::object random) {
    random_ = std::move(random);
    if (random_.is_none()) {
      executor_.set_random({});
    } else {
      executor_.set_random([this] { return random_().cast<double>(); });
    }
  }

 private:
  // The Python exception a failed attempt raised (None for a native error
  // that never became one).
  static py::object error_value(const std::exception_ptr& error) {
    try {
      std::rethrow_exception(error);
    } catch (py::error_already_set& e) {
      return e.value();
    } catch (...) {
      return py::none();
    }
  }

  RetryExecutor executor_;
  py::object retry_, before_sleep_, sleep_, random_;
};

// Raises the python-requests-named class of vorn_tessary.utils.http_errors.
[[noreturn]] void raise_transfer_error(const downloader::TransferError& e) {
  const py::object& errors = imported("vorn_tessary.utils.http_errors");
  py::object response = py::none();
  if (e.status() != 0) {
    py::dict headers;
    for (const auto& [name, value] : e.headers()) headers[py::str(name)] = py::str(value);
    response = errors.attr("Response")(e.status(), headers);
  }
  py::object error = errors.attr(e.name().c_str())(py::str(e.what()), py::arg("response") = response);
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
  throw py::error_already_set();
}

// A service's parsed answer, kept native between the fetch and the write.
struct Payload {
  Json value;
};

struct ServiceClient {
  HttpClient http;
};

// Runs a call of the connector client with the GIL released; its failures
// reach Python as the SDK stand-in reports them: transport failures under
// python-requests' names, a refused sign-in or query as ZUConnectorsError.
template <class Fn>
auto connector_call(Fn&& fn) {
  try {
    return run_native(std::forward<Fn>(fn));
  } catch (const HttpTransportError& e) {
    raise_transfer_error(downloader::transfer_error(e));
  } catch (const zu_connectors::AnswerNotJson& e) {
    raise_transfer_error(downloader::TransferError("JSONDecodeError", e.what()));
  } catch (const zu_connectors::FileTooLarge& e) {
    py::object error = imported("zu_connectors_sdk.exceptions").attr("FileTooLargeError")(
        py::str(e.what()), py::arg("limit") = e.limit());
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
    throw py::error_already_set();
  } catch (const zu_connectors::ServiceError& e) {
    py::object error = imported("zu_connectors_sdk.exceptions").attr("ZUConnectorsError")(
        py::str(e.what()), py::arg("status_code") = e.status());
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
    throw py::error_already_set();
  } catch (const ValueError& e) {
    raise_transfer_error(downloader::TransferError("InvalidSchema", e.what()));
  }
}

}  // namespace

void bind_downloader(py::module_& m) {
  // Bound by hand: a pydantic-style model whose retry_on_exceptions holds Python classes.
  auto config = py::class_<PyRetryConfig>(m, "RetryConfig",
      "Retry settings of the retrying downloaders: max_retries, base_delay, max_delay, "
      "jitter, timeout and retry_on_exceptions.")
      .def(py::init([](const py::kwargs& kwargs) { return validated(PyRetryConfig{}, kwargs); }))
      .def_static("model_validate", [](py::handle value) {
        if (py::isinstance<PyRetryConfig>(value)) return value.cast<PyRetryConfig>();
        return validated(PyRetryConfig{}, value);
      }, py::arg("obj"), "A new RetryConfig from a dict of fields (missing ones take the defaults).")
      .def("model_copy", [](const PyRetryConfig& self, py::object update, bool) {
        return update.is_none() ? self : validated(self, update);
      }, py::arg("update") = py::none(), py::arg("deep") = false,
         "A copy with the fields in `update` replaced; this one is unchanged.")
      .def("model_dump", &dump, "The fields as a dict, in declaration order.")
      .def_property_readonly("max_retries", [](const PyRetryConfig& c) { return c.fields.max_retries; })
      .def_property_readonly("base_delay", [](const PyRetryConfig& c) { return c.fields.base_delay; })
      .def_property_readonly("max_delay", [](const PyRetryConfig& c) { return c.fields.max_delay; })
      .def_property_readonly("jitter", [](const PyRetryConfig& c) { return c.fields.jitter; })
      .def_property_readonly("timeout", [](const PyRetryConfig& c) { return c.fields.timeout; })
      .def_property_readonly("retry_on_exceptions", [](const PyRetryConfig& c) { return c.retry_on_exceptions; })
      .def("__eq__", [](const PyRetryConfig& a, const py::object& b) -> py::object {
        if (!py::isinstance<PyRetryConfig>(b)) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
        return dump(a).equal(dump(b.cast<const PyRetryConfig&>())) ? py::bool_(true) : py::bool_(false);
      })
      .def("__repr__", [](const PyRetryConfig& c) {
        std::string out = "RetryConfig(";
        const char* sep = "";
        for (auto [key, value] : dump(c)) {
          out += sep + py::str(key).cast<std::string>() + "=" + py::repr(value).cast<std::string>();
          sep = ", ";
        }
        return out + ")";
      });
  publish(config, "vorn_tessary.downloader.retryable_downloader");

  // Bound by hand: it holds and calls the caller's callables.
  auto retrying = py::class_<PyRetrying>(m, "Retrying",
      "Runs an attempt up to max_retries + 1 times with exponential waits between attempts.")
      .def(py::init<const PyRetryConfig&, py::object, py::object, py::object, py::object>(),
           py::arg("config"), py::arg("retry"), py::arg("before_sleep") = py::none(),
           py::arg("sleep") = py::none(), py::arg("random") = py::none())
      .def("__call__", &PyRetrying::call, py::arg("fn"),
           "Calls fn(*args, **kwargs), retrying the failures `retry` accepts; returns its "
           "result or raises the last failure unchanged.")
      .def_property_readonly("attempts", &PyRetrying::attempts)
      .def_property("sleep", &PyRetrying::sleep, &PyRetrying::set_sleep,
                    "A callable taking the seconds to wait, or None for the interruptible default.")
      .def_property("random", &PyRetrying::random, &PyRetrying::set_random,
                    "A callable returning a draw from [0, 1) for the jitter, or None for the default.");
  publish(retrying, "vorn_tessary.downloader.retryable_downloader");

  // Bound by hand, as the service client below: their answers are tuples or parsed JSON, their
  // failures the http_errors classes.
  // The direct downloader's transfer: the GIL is released while it runs and
  // Ctrl-C ends it with KeyboardInterrupt.
  py::class_<downloader::FileFetcher>(m, "FileFetcher",
      "Streams the body behind a URL into a file, resuming a partial file by byte range.")
      .def(py::init<>())
      .def("fetch_to_file", [](downloader::FileFetcher& self, const std::string& url, const std::string& path,
                               size_t buffer_size, std::optional<double> timeout, const std::string& ca_file,
                               size_t max_bytes) {
        downloader::FetchedHead head;
        try {
          head = run_native([&] {
            return self.fetch_to_file({.url = url, .path = path, .buffer_size = buffer_size,
                                       .timeout = timeout, .ca_file = ca_file, .max_bytes = max_bytes});
          });
        } catch (const downloader::TransferError& e) {
          raise_transfer_error(e);
        }
        py::dict headers;
        for (const auto& [name, value] : head.headers) headers[py::str(name)] = py::str(value);
        return py::make_tuple(head.status, headers);
      }, py::arg("url"), py::arg("path"), py::arg("buffer_size"), py::arg("timeout"), py::arg("ca_file"),
         py::arg("max_bytes"),
         "Writes the body into `path` (appending after a matching 206); answers (status, headers).");
  py::class_<Payload>(m, "Payload", "A service's parsed JSON answer.")
      .def("to_python", [](const Payload& p) { return from_json(p.value); }, "The answer as Python values.");
  py::class_<ServiceClient>(m, "ServiceClient", "One connection to a JSON service, reused between calls.")
      .def(py::init<>())
      .def("fetch_json", [](ServiceClient& self, const std::string& method, const std::string& url,
                            const std::vector<std::pair<std::string, std::string>>& headers,
                            const py::object& body, std::optional<double> timeout, std::optional<double> deadline,
                            size_t max_bytes) {
        std::optional<Json> body_json;
        if (!body.is_none()) body_json = to_json(body);
        if (deadline && !(*deadline > 0)) throw ValueError("the request's deadline must be positive seconds");
        try {
          return run_native([&] {
            return Payload{downloader::fetch_json(self.http, {.method = method, .url = url, .headers = headers,
                                                              .body = body_json ? &*body_json : nullptr,
                                                              .timeout = timeout, .deadline = deadline,
                                                              .max_bytes = max_bytes})};
          });
        } catch (const downloader::TransferError& e) {
          raise_transfer_error(e);
        }
      }, py::arg("method"), py::arg("url"), py::arg("headers"), py::arg("body"), py::arg("timeout"),
         py::arg("deadline") = py::none(), py::arg("max_bytes") = size_t{1} << 30,
         "Sends the request and answers the parsed body; failures raise the http_errors classes. `timeout` "
         "bounds connecting and each silence, `deadline` the whole request (seconds), `max_bytes` the answer.");
  m.def("write_payload", [](const std::string& path, const Payload& payload, const py::object& element_metadata,
                            const std::string& key) {
    if (element_metadata.is_none()) {
      run_native([&] { downloader::write_payload(path, payload.value); });
      return;
    }
    Json wrapped = Json::object();
    wrapped["element_metadata"] = to_json(element_metadata);
    wrapped[key] = payload.value;
    run_native([&] { downloader::write_payload(path, wrapped); });
  }, py::arg("path"), py::arg("payload"), py::arg("element_metadata") = py::none(), py::arg("key") = "",
        "Writes the answer as json.dump(indent=2) does, atomically; with element_metadata, as "
        "{\"element_metadata\": element_metadata, key: answer}.");
  m.def("write_json", [](const std::string& path, const py::handle& value) {
    Json json = to_json(value);
    run_native([&] { downloader::write_payload(path, json); });
  }, py::arg("path"), py::arg("value"),
        "Writes a Python value as json.dump(indent=2) does, atomically; TypeError for what JSON cannot hold.");
  // Bound by hand: its failures are the connector SDK's errors and its items tuples.
  py::class_<zu_connectors::Client>(m, "ConnectorClient",
      "The connectors service's REST client: sign-in, integration query, connector actions.")
      .def(py::init<std::string, std::string>(), py::arg("api_base_url"), py::arg("api_key"))
      .def("authenticate", [](zu_connectors::Client& self, const std::string& identifier, const std::string& secret) {
        return connector_call([&] { return self.authenticate(identifier, secret); });
      }, py::arg("identifier"), py::arg("secret"), "Signs the user in; answers the user's token.")
      .def("user_has_integration", [](zu_connectors::Client& self, const std::string& name, const std::string& token) {
        return connector_call([&] { return self.user_has_integration(name, token); });
      }, py::arg("name"), py::arg("token"), "Whether the user has connected the integration.")
      .def("run_action", [](zu_connectors::Client& self, const std::string& connector, const std::string& action,
                            const py::handle& params, const std::string& token, const std::string& folder,
                            size_t max_file_bytes) {
        Json body = to_json(params);
        std::vector<zu_connectors::Item> items = connector_call([&] {
          return self.run_action(connector, action, body, token,
                                 {.folder = folder, .max_file_bytes = max_file_bytes});
        });
        py::list out;
        for (zu_connectors::Item& item : items) {
          if (item.is_file) {
            py::object name = item.filename ? py::object(py::str(*item.filename)) : py::object(py::none());
            if (item.path.empty()) {
              out.append(py::make_tuple("file", name, py::bytes(item.bytes), py::none()));
            } else {
              out.append(py::make_tuple("file", name, py::none(), py::str(item.path)));
            }
          } else {
            out.append(py::make_tuple("json", from_json(item.json)));
          }
        }
        return out;
      }, py::arg("connector"), py::arg("action"), py::arg("params"), py::arg("token"), py::arg("folder") = "",
         py::arg("max_file_bytes") = size_t{4} << 30,
         "Runs the action; answers its items, each (\"file\", name, bytes, None), (\"file\", name, None, "
         "path of a temporary file in `folder`) or (\"json\", value). A file past max_file_bytes raises "
         "FileTooLargeError and leaves nothing behind.");
  m.def("redact_secrets", [](const std::string& text, const std::vector<std::string>& known) {
    return redact_secrets(text, known);
  }, py::arg("text"), py::arg("known") = std::vector<std::string>{},
        "The text with the given secrets and every credential it quotes (Authorization, x-api-key, api_key, "
        "tokens, URL passwords and signed values) masked.");
  m.def("check_plain_file_name", [](const std::string& name) { check_plain_file_name(name); }, py::arg("name"),
        "Raises UnsafePathError for a name that would leave its folder (a \"/\", a NUL, \".\" or \"..\").");
  m.def("mime_from_buffer", [](const py::bytes& data) {
    return magic_mime_from_buffer(std::string_view(data));
  }, py::arg("data"), "The MIME type libmagic gives the bytes.");
  m.def("redact_url", &redact_url, py::arg("url"),
        "The URL without user name and password and with secret query values masked.");
}

}  // namespace vorn_tessary::py_bind
