// The Hugging Face hub by its standard protocol and cache layout, as
// huggingface_hub reads and writes them, so that a model cached by either
// is used by the other: files of a repository resolved at a revision
// (HEAD .../resolve/<revision>/<file> for the commit and the ETag), kept in
// <cache>/models--<org>--<name>/ as blobs named by their ETag, with
// snapshots/<commit>/<file> links to them and refs/<revision> naming the
// commit. Downloads are written to a temporary file and renamed.
//   ModelHub hub;
//   std::optional<std::string> path = hub.file("Xenova/all-MiniLM-L6-v2", "tokenizer.json", true);
// The environment says where: HF_ENDPOINT (https://huggingface.co),
// HF_HUB_CACHE, else HF_HOME/hub, else XDG_CACHE_HOME/huggingface/hub, else
// ~/.cache/huggingface/hub; HF_HUB_OFFLINE=1 answers from the cache only;
// HF_HUB_ETAG_TIMEOUT and HF_HUB_DOWNLOAD_TIMEOUT (seconds, default 10) bound
// the metadata request and the silence during a download. Without an answer
// from the hub a file is taken from the cache when it is there. Threads may
// share a hub.
#pragma once
#include <memory>
#include <optional>
#include <string>

namespace vorn_tessary {
class HttpClient;
}

namespace vorn_inference {

class ModelHub {
 public:
  ModelHub();
  ~ModelHub();

  // The local path of `filename` in repository `repo` ("org/name") at
  // revision "main". A file the repository does not have is none when
  // `optional`, and so is one that is not cached when the hub cannot be
  // asked (once the repository is cached). Raises ValueError for a malformed repository id;
  // ProviderError with the status for a repository the hub does not have
  // (401, 403, 404) or another failed answer, or a required file it lacks;
  // ProviderError without status (ProviderConnectionError) when the hub
  // cannot be reached, or HF_HUB_OFFLINE is set, and the file is not cached.
  std::optional<std::string> file(const std::string& repo, const std::string& filename, bool optional);

  // The cache folder in use.
  const std::string& cache_dir() const { return cache_; }

 private:
  std::string endpoint_, cache_;
  bool offline_;
  double etag_timeout_, download_timeout_;
  std::unique_ptr<vorn_tessary::HttpClient> http_;
};

// Whether `repo` is a repository id the hub accepts ("name" or
// "org/name": letters, digits, "-", "_", "."; no "--" or ".."; at most 96
// characters).
bool is_repo_id(const std::string& repo);

}  // namespace vorn_inference
