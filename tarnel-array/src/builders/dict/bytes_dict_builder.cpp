// The dictionary builder of Utf8 and Binary data. Entries are stored the way
// a view array stores its rows (16-byte views, long values in one data
// buffer), so the values come out as a view array without copying.
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "dict_builders.hpp"
#include "code_table.hpp"
#include "inlined_code_table.hpp"
#include "encode_rows.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/arrays/varbin/varbin.hpp"
#include "tarnel/array/arrays/varbinview/inlined_words.hpp"
#include "tarnel/array/arrays/varbinview/varbinview_binary_view.hpp"
#include "tarnel/array/arrays/varbinview/varbinview.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/buffer/bit_buffer_mut.hpp"
#include "tarnel/session/swap_map.hpp"
#include "tarnel/utils/hasher.hpp"

namespace tarnel::dict_detail {

namespace {

constexpr uint64_t kViewBytes = sizeof(BinaryView);
constexpr uint64_t kDataStart = 256;

const ByteBuffer& host_bytes(const BufferHandle& buffer) {
  const ByteBuffer* host = buffer.as_host();
  if (host == nullptr) tarnel_stop("expected host buffer");
  return *host;
}

template <class Code>
class ByteStringDictBuilder final : public DictBuilder {
 public:
  ByteStringDictBuilder(DType dtype, DictLimits limits)
      : dtype_(std::move(dtype)),
        max_bytes_(limits.max_bytes),
        // The largest code must fit the code type: full, never wrapped.
        max_entries_(code_capacity<Code>(limits.max_entries)),
        // Not a random device: opening one per builder was a tenth of a
        // second of a partitioned COPY into 3,000 files.
        seed_(session_detail::next_random_seed()),
        second_seed_(Hasher(seed_).finish()),
        views_(BufferMut<BinaryView>::empty_aligned(Alignment(16))),
        data_(ByteBufferMut::with_capacity(kDataStart)) {}

  TarnelResult<ArrayRef> encode(const ArrayRef& array, ExecutionCtx& ctx) override {
    if (const std::optional<VarBinArray> varbin = VarBinArray::from_array(array)) return encode_varbin(*varbin, ctx);
    TN_ASSIGN_OR_RETURN(VarBinViewArray views, to_varbinview(array, ctx));
    return encode_views(views, ctx);
  }

  ArrayRef take_values() override {
    Buffer<BinaryView> views = std::move(views_).freeze();
    ByteBuffer data = std::move(data_).freeze();
    BitBuffer bits = std::move(validity_).freeze();
    reset();
    Validity validity = Validity::from_bit_buffer(std::move(bits), dtype_.nullability());
    std::vector<ByteBuffer> buffers;
    buffers.push_back(std::move(data));
    return VarBinViewArray::new_unchecked(std::move(views), std::move(buffers), dtype_, std::move(validity))
        .into_array();
  }

  PType codes_ptype() const override { return ptype_of<Code>; }
  uint64_t bytes() const override { return kViewBytes * views_.len() + data_.len(); }

 private:
  // A new dictionary: its lookups must not find the entries handed out.
  void reset() {
    views_ = BufferMut<BinaryView>::empty_aligned(Alignment(16));
    data_ = ByteBufferMut::with_capacity(kDataStart);
    validity_ = BitBufferMut::empty();
    table_ = CodeTable();
    inlined_table_ = InlinedCodeTable();
    null_code_ = kNoCode;
  }

  uint64_t hash_of(std::span<const uint8_t> bytes) const {
    Hasher h(seed_);
    h.write_bytes(bytes);
    return h.finish();
  }

  uint64_t hash_of(const InlinedWords& key) const { return hash_inlined_words(key, seed_, second_seed_); }

  std::span<const uint8_t> entry_bytes(uint64_t code) const {
    const BinaryView& view = views_[code];
    if (view.is_inlined()) return view.inlined();
    return {data_.data() + view.offset(), view.len()};
  }

  // Whether one more entry of `extra` data bytes stays within the byte limit.
  bool fits(uint64_t extra) const {
    const unsigned __int128 size = static_cast<unsigned __int128>(kViewBytes) * (views_.len() + 1) + data_.len() + extra;
    return size <= max_bytes_;
  }

  // Values that fit a view are found by their two words alone: hashed and
  // compared where the probe lands, no entry and no bytes behind it read.
  uint64_t code_for_inlined(const InlinedWords& key) {
    const uint64_t hash = hash_of(key);
    const uint64_t found = inlined_table_.find(key, hash);
    return found != kNoCode ? found : add_inlined(key, hash);
  }

  // Out of the per-row loop, which keeps its registers for the lookup.
  [[gnu::noinline]] uint64_t add_inlined(const InlinedWords& key, uint64_t hash) {
    const uint64_t next = views_.len();
    if (next >= max_entries_ || !fits(0)) return kNoCode;
    views_.push(view_of(key));
    validity_.append(true);
    inlined_table_.insert(key, hash, next);
    return next;
  }

  uint64_t code_for_value(std::span<const uint8_t> bytes) {
    if (bytes.size() <= BinaryView::MAX_INLINED_SIZE) {
      return code_for_inlined(inlined_words(BinaryView::make_view(bytes, 0, 0)));
    }
    const uint64_t hash = hash_of(bytes);
    const uint64_t found = table_.find(hash, [&](uint64_t code) {
      const std::span<const uint8_t> entry = entry_bytes(code);
      return entry.size() == bytes.size() && std::memcmp(entry.data(), bytes.data(), bytes.size()) == 0;
    });
    if (found != kNoCode) return found;
    const uint64_t next = views_.len();
    if (next >= max_entries_) return kNoCode;
    // Views address the data buffer with 32 bits: a dictionary that would go
    // past that is full, like one that reached a limit.
    if (data_.len() > std::numeric_limits<uint32_t>::max()) return kNoCode;
    if (!fits(bytes.size())) return kNoCode;
    views_.push(BinaryView::make_view(bytes, 0, static_cast<uint32_t>(data_.len())));
    validity_.append(true);
    data_.extend_from_slice(bytes);
    table_.insert(hash, next);
    return next;
  }

  uint64_t code_for_null() {
    if (null_code_ != kNoCode) return null_code_;
    const uint64_t next = views_.len();
    if (next >= max_entries_ || !fits(0)) return kNoCode;
    views_.push(BinaryView::empty());
    validity_.append(false);
    null_code_ = next;
    return next;
  }

  TarnelResult<ArrayRef> encode_views(const VarBinViewArray& array, ExecutionCtx& ctx) {
    host_bytes(array.views_handle());
    const std::span<const BinaryView> views = array.views();
    const std::vector<BufferHandle>& handles = *array.buffers();
    std::vector<const ByteBuffer*> blocks;
    blocks.reserve(handles.size());
    for (const BufferHandle& handle : handles) blocks.push_back(&host_bytes(handle));
    TN_ASSIGN_OR_RETURN(Mask valid, array.validity().to_logical(array.len(), ctx));
    return encode_rows<Code>(
        array.len(), valid,
        [&](uint64_t i) {
          const BinaryView& view = views[i];
          if (view.is_inlined()) return code_for_inlined(inlined_words(view));
          return code_for_value({blocks[view.buffer_index()]->data() + view.offset(), view.len()});
        },
        [&] { return code_for_null(); });
  }

  TarnelResult<ArrayRef> encode_varbin(const VarBinArray& array, ExecutionCtx& ctx) {
    TN_ASSIGN_OR_RETURN(PrimitiveArray offsets, to_primitive(array.offsets(), ctx));
    const ByteBuffer& bytes = host_bytes(array.bytes());
    const uint64_t n = array.len();
    TN_ASSIGN_OR_RETURN(Mask valid, array.validity().to_logical(n, ctx));
    const PType ptype = offsets.ptype();
    if (!ptype_is_int(ptype)) tarnel_stop(fmt::format("Unsupported ptype {}", ptype_name(ptype)));
    return match_each_integer_ptype(ptype, [&]<class O>() -> TarnelResult<ArrayRef> {
      const std::span<const O> o = offsets.as_slice<O>();
      if (o.size() != n + 1) {
        return TarnelError::other(fmt::format("expected {} offsets for {} rows, got {}", n + 1, n, o.size()));
      }
      // Every range is checked before the walk, so a bad one leaves the
      // dictionary as it was.
      for (uint64_t i = 0; i < n; ++i) {
        const auto start = static_cast<__int128>(o[i]);
        const auto end = static_cast<__int128>(o[i + 1]);
        if (start < 0 || end < start || end > static_cast<__int128>(bytes.len())) {
          return TarnelError::out_of_bounds(static_cast<uint64_t>(o[i + 1]), static_cast<uint64_t>(o[i]),
                                            bytes.len());
        }
      }
      const uint8_t* base = bytes.data();
      return encode_rows<Code>(
          n, valid,
          [&](uint64_t i) {
            const uint64_t start = static_cast<uint64_t>(o[i]);
            return code_for_value({base + start, static_cast<uint64_t>(o[i + 1]) - start});
          },
          [&] { return code_for_null(); });
    });
  }

  DType dtype_;
  uint64_t max_bytes_;
  uint64_t max_entries_;
  uint64_t seed_;
  uint64_t second_seed_;
  BufferMut<BinaryView> views_;
  ByteBufferMut data_;
  BitBufferMut validity_ = BitBufferMut::empty();
  CodeTable table_;  // values longer than a view holds
  InlinedCodeTable inlined_table_;
  uint64_t null_code_ = kNoCode;
};

}  // namespace

std::unique_ptr<DictBuilder> new_bytes_dict_builder(DType dtype, DictLimits limits) {
  return match_code_type(dict_codes_ptype(limits.max_entries), [&]<class Code>() -> std::unique_ptr<DictBuilder> {
    return std::make_unique<ByteStringDictBuilder<Code>>(std::move(dtype), limits);
  });
}

}  // namespace tarnel::dict_detail
