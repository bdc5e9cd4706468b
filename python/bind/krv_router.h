// What the two router binding files (krv_router.cc, krv_router_id_regulation.cc)
// share: `route` as every router takes it, route(source, *args, **kwargs).
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "python/bind/binding.h"
#include "python/bind/declaration.h"
#include "vorn_tessary/krv_router/downloader_router.h"
#include "vorn_tessary/krv_router/loader_router.h"

namespace vorn_tessary::py_bind {

// How a router reads a source that is not plain data. A path object
// (os.PathLike) is its path's text for every router.
enum class RouterSource {
  kText,      // as given: anything but text fails in the router
  kElements,  // text is a path; anything else is walked as elements
};

// `source` as it crosses for `kind`. Needs the GIL.
py::object router_source(py::handle source, RouterSource kind);

// The tests a router's `route` is made of, which a host's subclass may
// redefine: `route` then asks the subclass's.
inline constexpr const char* kLoaderRouterTests[] = {"_is_youtube_url",
                                                     "_determine_loader_type",
                                                     "_determine_json_loader_type",
                                                     "_is_kelvo_crawl_scrape_json",
                                                     "_is_kelvo_crawl_json",
                                                     "_is_kelvo_search_json",
                                                     "_is_google_docs_json",
                                                     "_is_json_elements"};
inline constexpr const char* kDownloaderRouterTests[] = {"_is_youtube_url", "_is_google_drive_url",
                                                         "_is_direct_file_url"};

// Bit i set: the class of `self` redefines tests[i] of `bound`. Needs the GIL.
template <size_t N>
unsigned redefined_tests(py::handle self, py::handle bound, const char* const (&tests)[N]) {
  py::handle type = py::type::handle_of(self);
  if (type.is(bound)) return 0;
  unsigned bits = 0;
  for (size_t i = 0; i < N; ++i)
    if (!type.attr(tests[i]).is(bound.attr(tests[i]))) bits |= 1u << i;
  return bits;
}

// A copy of a native router whose tests call the host subclass's own (with
// the GIL) where its class redefines them, for one `route` call.
template <class T>
class HostRouter : public T {
 public:
  HostRouter(const T& router, py::handle self, unsigned redefined)
      : T(router), self_(self), redefined_(redefined) {}

  using Test = size_t;
  bool redefines(Test i) const { return (redefined_ >> i) & 1u; }
  // The Python test `name` on `args`, its answer read by `read` (with the
  // GIL held) as a native value: by default, its truth.
  template <class... A>
  bool ask(const char* name, const A&... args) const {
    return ask_as(&truth_of, name, args...);
  }
  template <class Read, class... A>
  auto ask_as(Read read, const char* name, const A&... args) const {
    return with_gil([&] { return read(py::object(self_.attr(name)(as_python(args)...))); });
  }

 private:
  static bool truth_of(const py::object& answer) {
    const int truth = PyObject_IsTrue(answer.ptr());
    if (truth < 0) throw py::error_already_set();
    return truth == 1;
  }
  template <class A>
  static py::object as_python(const A& value) {
    if constexpr (std::is_same_v<A, Json>) {
      return from_json(value);
    } else {
      return py::cast(value);
    }
  }
  py::handle self_;  // borrowed: the caller's object outlives the call
  unsigned redefined_;
};

// The loader type a host's test answered.
model::LoaderType loader_type_of(const py::object& answer);

template <class T>
class HostLoaderRouter : public HostRouter<T> {
 public:
  using HostRouter<T>::HostRouter;
  bool is_youtube_url(const std::string& source) const override {
    return this->redefines(0) ? this->ask("_is_youtube_url", source) : T::is_youtube_url(source);
  }
  model::LoaderType determine_loader_type(const std::string& source) const override {
    if (!this->redefines(1)) return T::determine_loader_type(source);
    return this->ask_as(&loader_type_of, "_determine_loader_type", source);
  }
  model::LoaderType determine_json_loader_type(const std::string& source) const override {
    if (!this->redefines(2)) return T::determine_json_loader_type(source);
    return this->ask_as(&loader_type_of, "_determine_json_loader_type", source);
  }
  bool is_kelvo_crawl_scrape_json(const Json& data) const override {
    return this->redefines(3) ? this->ask("_is_kelvo_crawl_scrape_json", data)
                              : T::is_kelvo_crawl_scrape_json(data);
  }
  bool is_kelvo_crawl_json(const Json& data) const override {
    return this->redefines(4) ? this->ask("_is_kelvo_crawl_json", data) : T::is_kelvo_crawl_json(data);
  }
  bool is_kelvo_search_json(const Json& data) const override {
    return this->redefines(5) ? this->ask("_is_kelvo_search_json", data) : T::is_kelvo_search_json(data);
  }
  bool is_google_docs_json(const Json& data) const override {
    return this->redefines(6) ? this->ask("_is_google_docs_json", data) : T::is_google_docs_json(data);
  }
  bool is_json_elements(const Json& elements) const override {
    return this->redefines(7) ? this->ask("_is_json_elements", elements) : T::is_json_elements(elements);
  }
};

class HostDownloaderRouter : public HostRouter<krv_router::DownloaderRouter> {
 public:
  using HostRouter::HostRouter;
  bool is_youtube_url(const std::string& source) const override {
    return redefines(0) ? ask("_is_youtube_url", source) : DownloaderRouter::is_youtube_url(source);
  }
  bool is_google_drive_url(const std::string& source) const override {
    return redefines(1) ? ask("_is_google_drive_url", source) : DownloaderRouter::is_google_drive_url(source);
  }
  bool is_direct_file_url(const std::string& source,
                          const std::optional<std::string>& ca_certs_path) const override {
    return redefines(2) ? ask("_is_direct_file_url", source, ca_certs_path)
                        : DownloaderRouter::is_direct_file_url(source, ca_certs_path);
  }
};

// `route` of `router` (the native object of `self`), through a host router
// when the class of `self` redefines some of its tests. Needs the GIL;
// releases it while routing.
template <class T>
Json route_of(T& router, py::handle self, const Json& source, const Json& options) {
  unsigned redefined = 0;
  if constexpr (std::is_base_of_v<krv_router::LoaderRouter, T>) {
    redefined = redefined_tests(self, py::type::of<T>(), kLoaderRouterTests);
    if (redefined) {
      HostLoaderRouter<T> host(router, self, redefined);
      return run_native([&] { return host.route(source, options); });
    }
  } else if constexpr (std::is_same_v<T, krv_router::DownloaderRouter>) {
    redefined = redefined_tests(self, py::type::of<T>(), kDownloaderRouterTests);
    if (redefined) {
      HostDownloaderRouter host(router, self, redefined);
      return run_native([&] { return host.route(source, options); });
    }
  }
  return run_native([&] { return router.route(source, options); });
}

// Binds `route` of the router `T` as the declared operation of `name`:
// positional arguments after the source are ignored, and of the keyword
// options only the class's declared ones cross (checked against their
// declared types); the others are ignored, whatever they hold.
template <class T, class Cls>
void bind_route(Cls& cls, const char* name, RouterSource kind) {
  auto options = std::make_shared<std::vector<py::str>>();
  for (const OptionRow* row : option_rows(name)) options->push_back(py::str(row->name));
  def_documented(cls, name, "route", [options, kind](py::object self, py::args args, py::kwargs kwargs) {
    py::object source;
    if (args.size() > 0) {
      source = args[0];
    } else if (kwargs && kwargs.contains("source")) {
      source = kwargs["source"];
    } else {
      throw TypeError("route() missing 1 required positional argument: 'source'");
    }
    const Json data = to_json(router_source(source, kind));
    Json given = Json::object();
    if (kwargs) {
      for (const py::str& option : *options)
        if (kwargs.contains(option)) given[option.cast<std::string>()] = to_json(py::object(kwargs[option]));
    }
    return from_json(route_of(self_of<T>(self), self, data, given));
  });
}

}  // namespace vorn_tessary::py_bind
