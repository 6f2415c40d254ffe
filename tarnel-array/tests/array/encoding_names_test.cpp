// Slot names, child names and buffer names of every encoding, read through
// the table of operations, with the stops for indices that no slot has.
#include <gtest/gtest.h>

#include <functional>

#include "tarnel/array/executor/execution.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "tarnel/testing/tag_extension.hpp"
#include "tarnel/array/array/foreign.hpp"
#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/chunked/chunked.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/decimal/decimal.hpp"
#include "tarnel/array/arrays/dict/dict.hpp"
#include "tarnel/array/arrays/extension/extension.hpp"
#include "tarnel/array/arrays/filter/filter.hpp"
#include "tarnel/array/arrays/fixed_size_list/fixed_size_list.hpp"
#include "tarnel/array/arrays/list/list.hpp"
#include "tarnel/array/arrays/listview/listview.hpp"
#include "tarnel/array/arrays/masked/masked.hpp"
#include "tarnel/array/arrays/null/null.hpp"
#include "tarnel/array/arrays/patched/patched.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp"
#include "tarnel/array/arrays/shared/shared.hpp"
#include "tarnel/array/arrays/slice/slice.hpp"
#include "tarnel/array/arrays/struct/struct.hpp"
#include "tarnel/array/arrays/varbin/varbin.hpp"
#include "tarnel/array/arrays/varbinview/varbinview.hpp"
#include "tarnel/array/arrays/variant/variant.hpp"
#include "tarnel/array/scalar_fn/fns/binary/binary.hpp"
#include "tarnel/mask/mask.hpp"
#include "tarnel/testing/stops.hpp"
#include "tarnel/testing/library_ctx.hpp"

namespace tarnel {
namespace {

using Names = std::vector<std::string>;

// Builds one small array per encoding and checks what its table of operations reports about slots,
// children and buffers. The first test pairs a build function with the expected lists in each row,
// and one loop runs the same checks on all rows. Slot lists count empty slots while child lists
// skip them, so the two differ where a validity or another slot is absent. The death tests then
// ask for indices past the end and match the text reported when the process stops. The small
// builders below supply child arrays and validities to both kinds of test.
const DType kI32 = DType::primitive(PType::I32, Nullability::NonNullable);

// T must be named at the call when a braced list is passed, because it cannot be deduced from one.
// The default validity leaves the validity slot empty, which the first table row depends on.
template <NativePType T>
ArrayRef values(std::vector<T> v, Validity validity = Validity::non_nullable()) {
  return PrimitiveArray::from_values<T>(std::span<const T>(v), std::move(validity)).into_array();
}

ArrayRef ints(std::vector<int32_t> v) { return values<int32_t>(std::move(v)); }

// A true bit marks a valid row, so bits({true, false}) makes row 1 null. The validity is held as
// an array, so it fills a slot and is listed as a child even when every bit is true, as in the
// bool row.
Validity bits(std::initializer_list<bool> v) {
  return Validity::from_array(BoolArray::from_bools(v, Validity::non_nullable()).into_array());
}

// The length comes from the view, so no terminator is included: bytes_of("abc") has 3 bytes, which
// is also the last offset used in the varbin rows.
ByteBuffer bytes_of(std::string_view s) {
  return ByteBuffer::copy_from(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
}

// Two values too long to inline, each in its own data buffer.
ArrayRef views_in_two_buffers() {
  // Both strings have to stay long. A value short enough to be inlined is carried in the view
  // itself, and the case would no longer show a data buffer for each value.
  const std::string a = "first value, not inlined", b = "second value, not inlined";
  auto view = [](const std::string& s, uint32_t buffer) {
    // The offset is 0 because each string starts its own buffer. The buffer number has to match
    // the position of that string's bytes in the list passed to try_new.
    return BinaryView::make_view(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size()),
                                 buffer, 0);
  };
  ExecutionCtx ctx(array_library_session());
  // Row 1 is null through the bits although its view still points into buffer 1, so the type has
  // to be nullable. The result has three buffers: the two data buffers at 0 and 1, then the views
  // at 2.
  return tarnel_expect(VarBinViewArray::try_new(Buffer<BinaryView>::copy_from({view(a, 0), view(b, 1)}),
                                                {bytes_of(a), bytes_of(b)}, DType::utf8(Nullability::Nullable),
                                                bits({true, false}), ctx),
                       "views")
      .into_array();
}

// Both fields hold two rows, the same as the length argument, and a validity array passed in needs
// two bits as well. The validity always owns slot 0, filled or empty, so field "a" is slot 1 and
// "b" is slot 2.
ArrayRef struct_of(Validity validity) {
  return tarnel_expect(StructArray::new_unchecked(FieldNames{"a", "b"}, {ints({1, 2}), ints({3, 4})}, 2,
                                                  std::move(validity)),
                       "struct");
}

// The core and the shredded child both have two rows. Both slots are filled, so slot names and
// child names agree, and index 2 is the first one without a slot.
ArrayRef variant_with_shredded() {
  const ArrayRef core = ConstantArray::make(Scalar::variant(Scalar::from_i32(1)), 2);
  return tarnel_expect(VariantArray::try_new(core, ints({1, 1})), "variant");
}

BufferHandle host(std::initializer_list<uint8_t> v) { return BufferHandle(ByteBuffer::copy_from(v)); }

struct Case {
  const char* name;
  // A function rather than a finished array, so that the building happens inside the loop, after
  // the row's name has been put in the trace.
  std::function<ArrayRef()> build;
  Names slot_names;      // for every slot index, absent slots included
  Names children_names;  // present slots only
  // Compared with the count and with the sizes of the handle and host buffer lists. It equals the
  // number of buffer names in every row.
  size_t nbuffers;
  Names buffer_names;
};

TEST(EncodingNames, SlotsChildrenAndBuffersOfEveryEncoding) {
  const Case cases[] = {
      {"primitive without validity", [] { return ints({1, 2}); }, {"validity"}, {}, 1, {"values"}},
      {"primitive with validity", [] { return values<int32_t>({1, 2}, bits({true, false})); }, {"validity"},
       {"validity"}, 1, {"values"}},
      {"bool", [] { return BoolArray::from_bools({true, false}, bits({true, true})).into_array(); }, {"validity"},
       {"validity"}, 1, {"bits"}},
      {"decimal",
       [] { return DecimalArray::new_i32(Buffer<int32_t>::copy_from({10, 20}), DecimalDType(5, 1), bits({true, false})); },
       {"validity"}, {"validity"}, 1, {"values"}},
      {"varbinview without data buffers",
       [] {
         // The one value present is short enough to need no data buffer, so the views are the only
         // buffer. The missing second value is what brings in the validity child.
         const std::optional<std::string_view> rows[] = {"a", std::nullopt};
         return VarBinViewArray::from_values(rows, DType::utf8(Nullability::Nullable)).into_array();
       },
       {"validity"}, {"validity"}, 1, {"views"}},
      {"varbinview with two data buffers", views_in_two_buffers, {"validity"}, {"validity"}, 3,
       {"buffer_0", "buffer_1", "views"}},
      {"varbin",
       [] {
         // Offsets 0, 1, 3 cut "abc" into "a" and "bc"; the bits then make the second row null.
         return VarBinArray::make(values<int32_t>({0, 1, 3}), bytes_of("abc"), DType::utf8(Nullability::Nullable),
                                  bits({true, false}))
             .into_array();
       },
       {"offsets", "validity"}, {"offsets", "validity"}, 1, {"bytes"}},
      {"list without validity",
       [] { return ListArray::try_new(ints({1, 2, 3}), values<int32_t>({0, 1, 3}), Validity::non_nullable(), test::LibraryCtx())->array(); },
       {"elements", "offsets", "validity"}, {"elements", "offsets"}, 0, {}},
      {"list with validity",
       [] { return ListArray::try_new(ints({1, 2, 3}), values<int32_t>({0, 1, 3}), bits({true, false}), test::LibraryCtx())->array(); },
       {"elements", "offsets", "validity"}, {"elements", "offsets", "validity"}, 0, {}},
      {"listview without validity",
       [] {
         // Offsets {0, 1} with sizes {1, 2} describe the lists [1] and [2, 3]. The empty validity
         // is the last of four slots, so three children remain.
         return ListViewArray::try_new(ints({1, 2, 3}), values<int32_t>({0, 1}), values<int32_t>({1, 2}),
                                       Validity::non_nullable(), test::LibraryCtx())
             ->array();
       },
       {"elements", "offsets", "sizes", "validity"}, {"elements", "offsets", "sizes"}, 0, {}},
      {"fixed_size_list",
       [] { return *FixedSizeListArray::try_new(ints({1, 2, 3, 4}), 2, bits({true, false}), 2); },
       {"elements", "validity"}, {"elements", "validity"}, 0, {}},
      {"masked", [] {
         // The child has no validity of its own. The false bit makes row 0 null, and the bits
         // become the second child.
         ExecutionCtx ctx(array_library_session());
         return *MaskedArray::try_new(ints({1, 2}), bits({false, true}), ctx);
       }, {"child", "validity"},
       {"child", "validity"}, 0, {}},
      {"dict", [] { return *DictArray::try_new(values<uint8_t>({0, 1, 0}), ints({5, 6})); }, {"codes", "values"},
       {"codes", "values"}, 0, {}},
      {"patched",
       [] {
         // One index and one value make a single patch. All four slots are filled, so the slot and
         // child lists are the same.
         return *PatchedArray::try_new(ints({0, 1, 2, 3}), 1, 0, values<uint32_t>({0, 1}), values<uint16_t>({2}),
                                       ints({7}));
       },
       {"inner", "lane_offsets", "patch_indices", "patch_values"},
       {"inner", "lane_offsets", "patch_indices", "patch_values"}, 0, {}},
      {"filter", [] { return *FilterArray::try_new(ints({1, 2, 3}), Mask::from_indices(3, {0, 2})); }, {"child"},
       {"child"}, 0, {}},
      {"slice", [] { return SliceArray::new_unchecked(ints({1, 2, 3}), 1, 3); }, {"child"}, {"child"}, 0, {}},
      {"shared", [] { return SharedArray::make(ints({1, 2})); }, {"source"}, {"source"}, 0, {}},
      {"ext", [] { return ExtensionArray::make(serde_test::tag(kI32, "t").as_extension(), ints({1, 2})); },
       {"storage"}, {"storage"}, 0, {}},
      {"struct without validity", [] { return struct_of(Validity::non_nullable()); }, {"validity", "a", "b"},
       {"a", "b"}, 0, {}},
      {"struct with validity", [] { return struct_of(bits({true, false})); }, {"validity", "a", "b"},
       {"validity", "a", "b"}, 0, {}},
      {"variant", variant_with_shredded, {"core_storage", "shredded"}, {"core_storage", "shredded"}, 0, {}},
      {"chunked with two chunks", [] { return *ChunkedArray::try_new({ints({1}), ints({2, 3})}, kI32); },
       {"chunk_offsets", "chunks[0]", "chunks[1]"}, {"chunk_offsets", "chunks[0]", "chunks[1]"}, 0, {}},
      {"constant", [] { return ConstantArray::make(Scalar::from_i32(7), 3); }, {}, {}, 1, {"scalar"}},
      {"null", [] { return NullArray::make(3); }, {}, {}, 0, {}},
      {"scalar function", [] { return *ScalarFnArray::try_new(binary_fn(Operator::Eq), {ints({1}), ints({2})}); },
       {"lhs", "rhs"}, {"lhs", "rhs"}, 0, {}},
      {"foreign",
       [] {
         // The middle slot is empty on purpose. Children keep the number of their slot and are not
         // counted afresh: the second present child is "child[2]", not "child[1]".
         return *ForeignArray::try_new(Id("acme.mystery"), kI32, 2, {}, {host({1}), host({2}), host({3})},
                                       ArraySlots{ints({1, 2}), ArrayRef(), ints({3, 4})});
       },
       {"child[0]", "child[1]", "child[2]"}, {"child[0]", "child[2]"}, 3, {"buffer[0]", "buffer[1]", "buffer[2]"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ArrayRef a = c.build();
    const ArrayVTable& t = a.vtable();

    // Fatal on a mismatch, because slot_name can stop the whole process for an index without a
    // slot.
    ASSERT_EQ(a.slots().size(), c.slot_names.size());
    for (size_t i = 0; i < c.slot_names.size(); ++i) EXPECT_EQ(t.slot_name(a, i), c.slot_names[i]) << "slot " << i;

    EXPECT_EQ(t.children_names(a), c.children_names);
    // Also fatal, since the loop below calls child_name and dereferences nth_child for each
    // expected child, and both need an index below the number of present children.
    ASSERT_EQ(a.nchildren(), c.children_names.size());
    const auto named = t.named_children(a);
    ASSERT_EQ(named.size(), c.children_names.size());
    for (size_t i = 0; i < named.size(); ++i) {
      // The index here counts present children, unlike the slot index above. For the foreign row,
      // child 1 is the array in slot 2.
      EXPECT_EQ(a.child_name(i), c.children_names[i]) << "child " << i;
      EXPECT_EQ(named[i].first, c.children_names[i]) << "child " << i;
      // Tests for the very same array, not equal contents, so a listing that paired a name with an
      // equal copy would fail.
      EXPECT_TRUE(named[i].second.ptr_eq(*a.nth_child(i))) << "child " << i;
    }

    EXPECT_EQ(t.nbuffers(a), c.nbuffers);
    EXPECT_EQ(t.buffer_names(a), c.buffer_names);
    EXPECT_EQ(t.buffer_handles(a).size(), c.nbuffers);
    EXPECT_EQ(t.host_buffers(a).size(), c.nbuffers);
    const auto buffers = t.named_buffers(a);
    // Guards the indexing into buffer_names below.
    ASSERT_EQ(buffers.size(), c.buffer_names.size());
    for (size_t i = 0; i < buffers.size(); ++i) EXPECT_EQ(buffers[i].first, c.buffer_names[i]) << "buffer " << i;
  }
}

// The suite name ends in DeathTest, which makes GoogleTest run it before the ordinary suites.
TEST(EncodingNamesDeathTest, IndicesWithoutASlotStop) {
  struct Stop {
    const char* name;
    std::function<ArrayRef()> build;
    size_t slot;
    const char* report;
  };
  // The reports differ because some encodings check the index themselves and others fail while
  // looking up a list. The constant array has no slots, so even 0 is too far. The struct row asks
  // for slot 3 but reports 2: slot 0 is the validity, so slot 3 means field 2 of a struct with
  // fields 0 and 1.
  const Stop stops[] = {
      {"constant", [] { return ConstantArray::make(Scalar::from_i32(7), 3); }, 0,
       "Other error: ConstantArray slot_name index 0 out of bounds"},
      {"null", [] { return NullArray::make(3); }, 4, "Other error: NullArray slot_name index 4 out of bounds"},
      {"variant", variant_with_shredded, 2, "Other error: VariantArray slot_name index 2 out of bounds"},
      {"fixed list of names", [] { return *FixedSizeListArray::try_new(ints({1, 2}), 2, Validity::non_nullable(), 1); },
       2, "index out of bounds: the len is 2 but the index is 2"},
      {"struct past its fields", [] { return struct_of(Validity::non_nullable()); }, 3,
       "index out of bounds: the len is 2 but the index is 2"},
  };
  for (const Stop& s : stops) {
    SCOPED_TRACE(s.name);
    const ArrayRef a = s.build();
    // The array is built before this statement, so a failure in building cannot be taken for the
    // expected stop.
    EXPECT_STOPS((void)a.vtable().slot_name(a, s.slot), s.report);
  }
}

// The listings ask each encoding for its buffers one index at a time and
// never past the count; an index past it is a programming error.
TEST(EncodingNamesDeathTest, BufferIndicesPastTheCountStop) {
  struct Stop {
    const char* name;
    // Takes no arguments; each closure captures one of the arrays below by reference, so those
    // arrays have to outlive the table.
    std::function<void()> ask;
    const char* report;
  };
  const ArrayRef primitive = ints({1, 2});
  const ArrayRef boolean = BoolArray::from_bools({true, false}, Validity::non_nullable()).into_array();
  const ArrayRef decimal =
      DecimalArray::new_i32(Buffer<int32_t>::copy_from({10, 20}), DecimalDType(5, 1), Validity::non_nullable());
  const ArrayRef varbin =
      VarBinArray::make(values<int32_t>({0, 1, 3}), bytes_of("abc"), DType::utf8(Nullability::NonNullable),
                        Validity::non_nullable())
          .into_array();
  // Holds two data buffers and the views, so 0 to 2 are valid and 3 is the first index past the
  // count.
  const ArrayRef views = views_in_two_buffers();
  const ArrayRef constant = ConstantArray::make(Scalar::from_i32(7), 3);
  // These rows call the encodings' own functions on their data instead of going through the table
  // of operations, whose listings stay within the count.
  const Stop stops[] = {
      {"primitive", [&] { (void)Primitive::buffer(primitive.data<Primitive>(), 1); },
       "PrimitiveArray buffer index 1 out of bounds"},
      {"bool", [&] { (void)Bool::buffer(boolean.data<Bool>(), 2); }, "BoolArray buffer index 2 out of bounds"},
      {"decimal", [&] { (void)Decimal::buffer(decimal.data<Decimal>(), 1); },
       "DecimalArray buffer index 1 out of bounds"},
      {"varbin", [&] { (void)VarBin::buffer(varbin.data<VarBin>(), 1); }, "VarBinArray buffer index 1 out of bounds"},
      {"varbin name", [&] { (void)VarBin::buffer_name(varbin.data<VarBin>(), 1); },
       "VarBinArray buffer_name index 1 out of bounds"},
      {"varbinview", [&] { (void)VarBinView::buffer(views.data<VarBinView>(), 3); },
       "VarBinViewArray buffer index 3 out of bounds"},
      {"varbinview name", [&] { (void)VarBinView::buffer_name(views.data<VarBinView>(), 3); },
       "VarBinViewArray buffer_name index 3 out of bounds"},
      {"constant", [&] { (void)Constant::buffer(constant.data<Constant>(), 1); },
       "Other error: ConstantArray buffer index 1 out of bounds"},
  };
  for (const Stop& s : stops) {
    SCOPED_TRACE(s.name);
    EXPECT_STOPS(s.ask(), s.report);
  }
  // The one-buffer encodings other than the variable-length one name nothing past their buffer.
  EXPECT_EQ(Primitive::buffer_name(primitive.data<Primitive>(), 1), std::nullopt);
  // Only the name is answered with nothing; asking for the constant's buffer at this same index
  // stops, as in the table above.
  EXPECT_EQ(Constant::buffer_name(constant.data<Constant>(), 1), std::nullopt);
}

TEST(EncodingNamesDeathTest, ChildNamePastThePresentSlotsStops) {
  // Four slots, validity absent: child 3 does not exist.
  const ArrayRef a = ListViewArray::try_new(ints({1, 2, 3}), values<int32_t>({0, 1}), values<int32_t>({1, 2}),
                                            Validity::non_nullable(), test::LibraryCtx())
                         ->array();
  // The last present child. Slot 3 does have a name, "validity", but child_name counts present
  // children only, so the next index already stops.
  EXPECT_EQ(a.child_name(2), "sizes");
  EXPECT_STOPS((void)a.child_name(3), "Assertion failed error: child_name index out of bounds");
  // A null array has no slots, so the first index is out of bounds.
  EXPECT_STOPS((void)NullArray::make(1).child_name(0), "Assertion failed error: child_name index out of bounds");
}

}  // namespace
}  // namespace tarnel
