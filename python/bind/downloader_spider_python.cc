// The Python side of the crawl: how a spider's Python hooks, callbacks and
// errbacks, and the objects they see, meet the native crawl engine. Shared
// by the crawl objects' and the spiders' bindings.
#include "python/bind/downloader_spider_python.h"

#include "vorn_tessary/base/py_errors.h"

namespace vorn_tessary::py_bind::crawl_python {

using downloader::PageContent;

// The Python exception object of a native error.
py::object error_object(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (py::error_already_set& e) {
    return e.value();
  } catch (...) {
    translate_current_exception();
  }
  py::error_already_set fetched;
  return fetched.value();
}

// The Python object of a page's content: bytes (text for a text marker),
// or the error itself.
py::object content_object(const PageContent& content) {
  if (!content.error) {
    return content.is_text ? py::object(py::str(content.bytes)) : py::object(py::bytes(content.bytes));
  }
  return error_object(content.error);
}

bool truthy(py::handle value) {
  const int answer = PyObject_IsTrue(value.ptr());
  if (answer < 0) throw py::error_already_set();
  return answer == 1;
}

// A page's content from Python: bytes (or text) as bytes, an exception
// object as the error, anything false as nothing to keep.
PageContent native_content(py::handle item) {
  PageContent out;
  if (item.is_none()) return out;
  if (PyExceptionInstance_Check(item.ptr())) {
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(item.ptr())), item.ptr());
    out.error = std::make_exception_ptr(py::error_already_set());
    return out;
  }
  if (py::isinstance<py::bytes>(item)) {
    out.bytes = item.cast<std::string>();
  } else if (py::isinstance<py::str>(item)) {
    out.bytes = item.cast<std::string>();
    out.is_text = true;
  } else if (truthy(item)) {
    throw TypeError("a page's content must be bytes or an exception, not " +
                    std::string(Py_TYPE(item.ptr())->tp_name));
  }
  return out;
}

py::dict headers_dict(const std::vector<std::pair<std::string, std::string>>& headers) {
  py::dict out;
  for (const auto& [name, value] : headers) out[py::str(name)] = py::bytes(value);
  return out;
}

// ---- Python hooks in the native crawl ------------------------------------
// A Python callable on a request or rule runs with the GIL taken only
// around the call; what it yields (Request objects, or nothing) joins the
// native crawl.

namespace {

// The requests a Python hook produced: None, one Request, or an iterable
// of them.
void collect_requests(py::handle produced, crawl::Requests& follow) {
  if (produced.is_none()) return;
  if (py::isinstance<crawl::Request>(produced)) {
    follow.push_back(produced.cast<crawl::Request>());
    return;
  }
  for (py::handle r : py::iter(produced)) {
    if (!py::isinstance<crawl::Request>(r)) {
      throw TypeError(std::string("a spider hook must yield Request objects, not ") +
                      Py_TYPE(r.ptr())->tp_name);
    }
    follow.push_back(r.cast<crawl::Request>());
  }
}

// Runs an awaitable to its end on an event loop of its own.
py::object run_awaitable(py::handle awaitable, py::handle loop) {
  return loop.attr("run_until_complete")(awaitable);
}

}  // namespace

// What a Python hook answered: nothing, requests, an iterable of them, a
// coroutine (awaited, its result taken the same way) or an asynchronous
// generator (iterated to its end). Awaiting happens on a private event
// loop, closed before this returns.
void drain(py::object produced, crawl::Requests& follow) {
  if (produced.is_none()) return;
  const bool awaitable = truthy(imported("inspect").attr("isawaitable")(produced));
  const bool async_iterable = !awaitable && py::hasattr(produced, "__aiter__");
  if (!awaitable && !async_iterable) {
    collect_requests(produced, follow);
    return;
  }
  py::object loop = imported("asyncio").attr("new_event_loop")();
  try {
    if (awaitable) {
      py::object result = run_awaitable(produced, loop);
      loop.attr("close")();
      drain(result, follow);
      return;
    }
    py::object it = produced.attr("__aiter__")();
    while (true) {
      py::object item;
      try {
        item = run_awaitable(it.attr("__anext__")(), loop);
      } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_StopAsyncIteration)) throw;
        break;
      }
      collect_requests(item, follow);
    }
  } catch (...) {
    loop.attr("close")();
    throw;
  }
  loop.attr("close")();
}

// ---- The browser page a callback may ask for ----------------------------
// A request whose meta asks for "playwright_include_page" reaches its
// callback (and errback) with the page it was rendered in, as
// meta["playwright_page"]: the browser binding's Page. The engine closes
// the page once the callback returns; Python holds only the object, so a
// page kept past that raises BrowserError instead of staying open.

std::shared_ptr<browser::Page> python_page(const std::shared_ptr<browser::Page>& page) {
  return page ? page->shared_from_this() : nullptr;
}

// The copy of a response Python receives: it does not hold the page open.
std::shared_ptr<crawl::Response> python_response(const crawl::Response& response) {
  auto copy = std::make_shared<crawl::Response>(response);
  copy->page = python_page(copy->page);
  return copy;
}

py::dict meta_with_page(const Json& meta, const std::shared_ptr<browser::Page>& page) {
  py::dict out = from_json(meta);
  if (page) out["playwright_page"] = py::cast(python_page(page));
  return out;
}

crawl::Callback python_callback(py::object fn) {
  return [callback = py_callback<void(const crawl::Response&, crawl::Requests&)>(fn)](
             const crawl::Response& response, crawl::Requests& follow) {
    callback.with_callable([&](const py::object& fn) { drain(fn(python_response(response)), follow); });
  };
}

crawl::Errback python_errback(py::object fn) {
  return [callback = py_callback<void(const crawl::Failure&, crawl::Requests&)>(fn)](
             const crawl::Failure& failure, crawl::Requests& follow) {
    callback.with_callable([&](const py::object& fn) {
      crawl::Failure copy = failure;
      copy.page = python_page(copy.page);
      drain(fn(std::move(copy)), follow);
    });
  };
}

// What a failed request's errback sees as the error: the one raised, or a
// RequestFailedError with the failure's message.
py::object failure_value(const crawl::Failure& failure) {
  if (failure.error) return error_object(failure.error);
  return imported("vorn_tessary.exceptions").attr("RequestFailedError")(failure.message);
}

py::list entries_object(const std::vector<web::SitemapEntry>& entries) {
  py::list out;
  for (const web::SitemapEntry& e : entries) {
    py::dict d;
    for (const auto& [name, value] : e.fields) d[py::str(name)] = py::str(value);
    if (!e.alternates.empty()) d["alternate"] = py::cast(e.alternates);
    out.append(std::move(d));
  }
  return out;
}

// Sitemap entries back from Python: mappings with "loc", other fields as
// text and "alternate" as a list of URLs.
std::vector<web::SitemapEntry> native_entries(py::handle entries) {
  std::vector<web::SitemapEntry> out;
  if (entries.is_none()) return out;
  for (py::handle item : entries) {
    if (!py::isinstance<py::dict>(item) || !item.cast<py::dict>().contains("loc")) {
      throw TypeError("a sitemap entry must be a mapping with a \"loc\"");
    }
    web::SitemapEntry e;
    for (auto [key, value] : item.cast<py::dict>()) {
      const std::string name = py::str(key).cast<std::string>();
      if (name == "alternate") {
        for (py::handle url : value) e.alternates.push_back(py::str(url).cast<std::string>());
      } else {
        e.fields.emplace_back(name, py::str(value).cast<std::string>());
      }
    }
    out.push_back(std::move(e));
  }
  return out;
}

downloader::RequestHook python_request_hook(py::object fn) {
  return [hook = py_callback<bool(crawl::Request&, const crawl::Response&)>(fn)](
             crawl::Request& request, const crawl::Response& source) {
    return hook.with_callable([&](const py::object& fn) {
      py::object out = fn(request, python_response(source));
      if (out.is_none()) return false;  // the hook dropped the request
      request = out.cast<crawl::Request>();
      return true;
    });
  };
}

// A regular expression given as text or as a compiled Python pattern; the
// pattern's flags become inline flags.
std::string pattern_text(py::handle pattern) {
  if (py::isinstance<py::str>(pattern)) return pattern.cast<std::string>();
  py::object re = imported("re");
  if (!py::isinstance(pattern, re.attr("Pattern"))) {
    throw TypeError(std::string("a pattern must be a string or a compiled pattern, not ") +
                    Py_TYPE(pattern.ptr())->tp_name);
  }
  py::object text = pattern.attr("pattern");
  if (!py::isinstance<py::str>(text)) throw TypeError("a pattern must be text, not bytes");
  const long flags = pattern.attr("flags").cast<long>();
  const long unicode = re.attr("UNICODE").cast<long>();
  std::string inline_flags;
  for (const auto& [flag, letter] :
       {std::pair{"IGNORECASE", 'i'}, {"MULTILINE", 'm'}, {"DOTALL", 's'}, {"VERBOSE", 'x'}}) {
    if (flags & re.attr(flag).cast<long>()) inline_flags += letter;
  }
  const long known = unicode | re.attr("IGNORECASE").cast<long>() | re.attr("MULTILINE").cast<long>() |
                     re.attr("DOTALL").cast<long>() | re.attr("VERBOSE").cast<long>();
  if (flags & ~known)
    throw ValueError("a pattern's flags may be IGNORECASE, MULTILINE, DOTALL and VERBOSE only");
  const std::string body = text.cast<std::string>();
  return inline_flags.empty() ? body : "(?" + inline_flags + ")" + body;
}

// One string or an iterable of them (patterns or domains).
std::vector<std::string> one_or_many(py::handle value, bool patterns) {
  std::vector<std::string> out;
  if (value.is_none()) return out;
  if (py::isinstance<py::str>(value) || !py::hasattr(value, "__iter__")) {
    out.push_back(patterns ? pattern_text(value) : value.cast<std::string>());
    return out;
  }
  for (py::handle v : value) out.push_back(patterns ? pattern_text(v) : v.cast<std::string>());
  return out;
}

}  // namespace vorn_tessary::py_bind::crawl_python
