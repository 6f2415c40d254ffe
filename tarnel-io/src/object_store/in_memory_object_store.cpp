/*
 * Keeps objects as byte buffers in a map and can be told through its options to fail or to deliver
 * wrong lengths at chosen points. The store and the multipart uploads it starts share one `State`,
 * so an upload can outlive the store object that began it. An upload gathers its parts in a state
 * of its own and puts the joined object into the map only in `complete`; until then readers see
 * the earlier object or none. Reads look the object up, check the range and hand back a chunk
 * stream.
 */
#include <algorithm>

#include "tarnel/io/object_store.hpp"

namespace tarnel {

// `mutex` guards `objects`, `uploads` and `parts_started`; `options` is const and is read without
// it. `uploads` only grows, which keeps valid the index that each upload holds into it.
struct InMemoryObjectStore::State {
  explicit State(InMemoryStoreOptions options) : options(std::move(options)) {}
  const InMemoryStoreOptions options;
  mutable std::mutex mutex;
  std::map<std::string, ByteBuffer> objects;
  std::vector<UploadRecord> uploads;
  uint64_t parts_started = 0;  // over the store's life, for `fail_part`
};

namespace {

TarnelError injected(std::string_view what) {
  return TarnelError::from_object_store(fmt::format("injected failure: {}", what));
}

TarnelError not_found(const std::string& path) {
  return TarnelError::from_object_store(fmt::format("Object at location {} not found", path));
}

class MemoryChunkStream final : public ChunkStream {
 public:
  MemoryChunkStream(ByteBuffer bytes, uint64_t chunk_size, bool fail_after_first)
      : bytes_(std::move(bytes)), chunk_size_(chunk_size), fail_after_first_(fail_after_first) {}

  // With 10 bytes and a chunk size of 4, the calls give 4, 4 and 2 bytes, then the empty value
  // that ends the stream; a chunk size of 0 gives all bytes in one chunk. The end is tested before
  // the failure, so `fail_after_first_` shows only when bytes are left after the first chunk.
  asio::awaitable<TarnelResult<std::optional<ByteBuffer>>> next() override {
    if (position_ >= bytes_.len()) co_return std::optional<ByteBuffer>();
    if (fail_after_first_ && position_ > 0) co_return injected("stream");
    const uint64_t take = chunk_size_ == 0 ? bytes_.len() - position_ : std::min<uint64_t>(chunk_size_, bytes_.len() - position_);
    ByteBuffer chunk = ByteBuffer::copy_from(bytes_.as_slice().subspan(position_, take));
    position_ += take;
    co_return std::optional<ByteBuffer>(std::move(chunk));
  }

 private:
  ByteBuffer bytes_;
  uint64_t chunk_size_;
  bool fail_after_first_;
  uint64_t position_ = 0;
};

struct MemoryUploadState {
  std::mutex mutex;
  std::vector<std::optional<ByteBuffer>> parts;  // by part number; empty until uploaded
  bool part_failed = false;
  bool finished = false;
};

class MemoryUpload final : public MultipartUpload {
 public:
  MemoryUpload(std::shared_ptr<InMemoryObjectStore::State> store, std::string path, std::size_t record)
      : store_(std::move(store)), path_(std::move(path)), record_(record), state_(std::make_shared<MemoryUploadState>()) {}
  ~MemoryUpload() override { mark_aborted(); }

  // A plain function, not a coroutine: the part's slot is taken at the call, while the returned
  // awaitable stores the bytes only when it runs. Parts may thus finish in any order and are still
  // joined in the order of the calls.
  asio::awaitable<TarnelResult<void>> put_part(ByteBuffer part) override {
    std::size_t index;
    bool fail;
    {
      std::lock_guard lock(state_->mutex);
      index = state_->parts.size();
      state_->parts.emplace_back();
    }
    {
      std::lock_guard lock(store_->mutex);
      ++store_->parts_started;
      // Counted from 1 across all uploads of the store: with `fail_part` at 3, the third part
      // started fails, whichever upload it belongs to.
      fail = store_->options.fail_part == store_->parts_started;
      store_->uploads[record_].part_sizes.push_back(part.len());
    }
    return upload(state_, std::move(part), index, fail);
  }

  asio::awaitable<TarnelResult<PutResult>> complete() override {
    std::vector<ByteBuffer> parts;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->finished) co_return TarnelError::from_object_store("the upload is already finished");
      state_->finished = true;
      // An empty slot is a part whose upload was not awaited, has not finished or failed.
      // `finished` is set before this check, so a refused completion cannot be tried again.
      const bool missing = std::any_of(state_->parts.begin(), state_->parts.end(), [](const auto& p) { return !p; });
      if (state_->part_failed || missing)
        co_return TarnelError::from_object_store(fmt::format("{}: cannot complete an upload with missing parts", path_));
      for (auto& p : state_->parts) parts.push_back(std::move(*p));
    }
    if (store_->options.fail_complete) {
      // Runs before the store's lock is taken below, as `mark_aborted` takes the same
      // non-recursive mutex.
      mark_aborted();
      co_return injected("complete");
    }
    uint64_t total = 0;
    for (const auto& p : parts) total += p.len();
    ByteBufferMut object = ByteBufferMut::with_capacity(total);
    for (const auto& p : parts) object.extend_from_slice(p.as_slice());
    std::lock_guard lock(store_->mutex);
    store_->objects[path_] = std::move(object).freeze();
    store_->uploads[record_].completed = true;
    co_return PutResult{fmt::format("\"{}\"", store_->uploads.size()), std::nullopt};
  }

  asio::awaitable<TarnelResult<void>> abort() override {
    {
      std::lock_guard lock(state_->mutex);
      state_->finished = true;
    }
    mark_aborted();
    co_return TarnelResult<void>();
  }

 private:
  // Owns all it uses through its parameters, so it can still run after the `MemoryUpload` is gone.
  static asio::awaitable<TarnelResult<void>> upload(std::shared_ptr<MemoryUploadState> state, ByteBuffer part,
                                                    std::size_t index, bool fail) {
    std::lock_guard lock(state->mutex);
    if (fail) {
      state->part_failed = true;
      co_return injected("part upload");
    }
    state->parts[index].emplace(std::move(part));
    co_return TarnelResult<void>();
  }

  void mark_aborted() {
    std::lock_guard lock(store_->mutex);
    // A completed record stays as it is, so the destructor can call this after a successful
    // `complete` too.
    if (!store_->uploads[record_].completed) store_->uploads[record_].aborted = true;
  }

  std::shared_ptr<InMemoryObjectStore::State> store_;
  std::string path_;
  std::size_t record_;
  std::shared_ptr<MemoryUploadState> state_;
};

}  // namespace

InMemoryObjectStore::InMemoryObjectStore(InMemoryStoreOptions options)
    : state_(std::make_shared<State>(std::move(options))) {}

void InMemoryObjectStore::put(const std::string& path, ByteBuffer bytes) const {
  std::lock_guard lock(state_->mutex);
  state_->objects[path] = std::move(bytes);
}

std::optional<ByteBuffer> InMemoryObjectStore::get(const std::string& path) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->objects.find(path);
  if (it == state_->objects.end()) return std::nullopt;
  return it->second;
}

std::vector<InMemoryObjectStore::UploadRecord> InMemoryObjectStore::uploads() const {
  std::lock_guard lock(state_->mutex);
  return state_->uploads;
}

asio::awaitable<TarnelResult<ObjectMeta>> InMemoryObjectStore::head(std::string path) const {
  if (state_->options.fail_head) co_return injected("head");
  std::optional<ByteBuffer> object = get(path);
  if (!object) co_return not_found(path);
  co_return ObjectMeta{path, object->len()};
}

asio::awaitable<TarnelResult<GetPayload>> InMemoryObjectStore::get_range(std::string path, uint64_t start,
                                                                         uint64_t end) const {
  if (state_->options.fail_get) co_return injected("get");
  std::optional<ByteBuffer> object = get(path);
  if (!object) co_return not_found(path);
  // An empty range is accepted up to the very end: 10..10 of a 10-byte object gives a stream
  // without chunks.
  if (start > end || end > object->len())
    co_return TarnelError::from_object_store(
        fmt::format("{}: range {}..{} is outside the object of {} bytes", path, start, end, object->len()));
  // A test may ask for a stream that is too long or too short.
  const int64_t delta = state_->options.stream_length_error;
  uint64_t stream_end = end;
  if (delta > 0) {
    ByteBufferMut longer = ByteBufferMut::copy_from(object->as_slice().subspan(start, end - start));
    longer.push_n(0, static_cast<size_t>(delta));
    GetPayload payload;
    payload.stream = std::make_unique<MemoryChunkStream>(std::move(longer).freeze(), state_->options.chunk_size,
                                                         state_->options.fail_stream);
    co_return payload;
  }
  // For 10..20, an error of -3 ends the stream at 17; -15 is held to the range's 10 bytes and
  // gives an empty stream. In the branch above, +4 gives 14 bytes, the last four of them zero.
  if (delta < 0) stream_end = end - std::min<uint64_t>(end - start, static_cast<uint64_t>(-delta));
  GetPayload payload;
  payload.stream = std::make_unique<MemoryChunkStream>(object->slice_with_alignment(start, stream_end, Alignment(1)), state_->options.chunk_size,
                                                       state_->options.fail_stream);
  co_return payload;
}

asio::awaitable<TarnelResult<std::unique_ptr<MultipartUpload>>> InMemoryObjectStore::put_multipart(
    std::string path) const {
  if (state_->options.fail_start_upload) co_return injected("start upload");
  std::size_t record;
  {
    std::lock_guard lock(state_->mutex);
    record = state_->uploads.size();
    state_->uploads.push_back(UploadRecord{path, {}, false, false});
  }
  co_return std::unique_ptr<MultipartUpload>(std::make_unique<MemoryUpload>(state_, std::move(path), record));
}

}  // namespace tarnel
