// A C stream over a batch callback. The callbacks below are called by foreign
// code, so nothing may escape them but a return code.

#include <cerrno>
#include <string>

#include "tarnel/array/arrow/c_schema.hpp"
#include "tarnel/array/arrow/c_stream.hpp"

namespace tarnel::arrow {

namespace {

struct StreamPrivate {
  Schema schema;
  DataType batch_type;
  BatchProducer next;
  std::string last_error;
  bool finished = false;
};

StreamPrivate& state(ArrowArrayStream* stream) { return *static_cast<StreamPrivate*>(stream->private_data); }

int fail(StreamPrivate& s, const TarnelError& error, int code) {
  s.last_error = error.to_string();
  return code;
}

int get_schema(ArrowArrayStream* stream, ArrowSchema* out) {
  StreamPrivate& s = state(stream);
  try {
    TarnelResult<void> r = export_schema(s.schema, out);
    return r.ok() ? 0 : fail(s, r.error(), EINVAL);
  } catch (...) {
    s.last_error = "unexpected exception while exporting the schema";
    return ENOMEM;
  }
}

int get_next(ArrowArrayStream* stream, ArrowArray* out) {
  StreamPrivate& s = state(stream);
  *out = ArrowArray{};  // released: the end of the stream, unless a batch follows
  if (s.finished) return 0;
  try {
    TarnelResult<std::optional<ArrowArrayData>> batch = s.next();
    if (!batch.ok()) return fail(s, batch.error(), EIO);
    if (!*batch) {
      s.finished = true;
      return 0;
    }
    TarnelResult<void> r = export_array(s.batch_type, std::move(**batch), out);
    return r.ok() ? 0 : fail(s, r.error(), EINVAL);
  } catch (...) {
    s.last_error = "unexpected exception while producing a batch";
    return ENOMEM;
  }
}

const char* get_last_error(ArrowArrayStream* stream) {
  const StreamPrivate& s = state(stream);
  return s.last_error.empty() ? nullptr : s.last_error.c_str();
}

void release_stream(ArrowArrayStream* stream) {
  if (stream == nullptr || stream->release == nullptr) return;
  delete static_cast<StreamPrivate*>(stream->private_data);
  *stream = ArrowArrayStream{};
}

}  // namespace

TarnelResult<void> export_stream(Schema schema, BatchProducer next, ArrowArrayStream* out) {
  // A schema that cannot cross is refused now rather than on the consumer's first call.
  ArrowSchema probe;
  TN_TRY(export_schema(schema, &probe));
  probe.release(&probe);

  auto* p = new StreamPrivate{std::move(schema), DataType(), std::move(next), {}, false};
  p->batch_type = p->schema.struct_type();
  *out = ArrowArrayStream{};
  out->get_schema = get_schema;
  out->get_next = get_next;
  out->get_last_error = get_last_error;
  out->release = release_stream;
  out->private_data = p;
  return {};
}

}  // namespace tarnel::arrow
