// The aggregate-function handle: identity, display, relations, options
// forms and the catalogue of accepted types.
#include <gtest/gtest.h>

#include "tarnel/array/aggregate_fn/fns/bounded.hpp"
#include "tarnel/array/aggregate_fn/fns/counts.hpp"
#include "tarnel/array/aggregate_fn/fns/is_constant.hpp"
#include "tarnel/array/aggregate_fn/fns/is_sorted.hpp"
#include "tarnel/array/aggregate_fn/fns/min_max.hpp"
#include "tarnel/array/aggregate_fn/fns/sum.hpp"
#include "tarnel/array/aggregate_fn/fns/uncompressed_size.hpp"
#include "tarnel/array/aggregate_fn/session.hpp"
#include "tarnel/array/aggregate_fn/stat_aggregates.hpp"
#include "test_arrays.hpp"

namespace tarnel {
namespace {

// Small factories build function handles from an option value, and the tests treat those handles
// as plain values: they print them, compare and hash them, turn their options into bytes and back,
// and ask whether a stored result can stand for a wanted one. Two tables drive the larger tests,
// one of stored and wanted pairs, one of input types with the expected result type or a refusal. A
// handle combines a function with its options, and both parts take part in nearly every check.
// Serialized options are read back through the plugins registered in the library session, so those
// tests need that session, while the others work on handles alone.
AggregateFnRef min_fn(bool skip = true) { return make_aggregate_fn<MinAggregate>({skip}); }
AggregateFnRef max_fn(bool skip = true) { return make_aggregate_fn<MaxAggregate>({skip}); }
AggregateFnRef sum_fn(bool skip = true) { return make_aggregate_fn<SumAggregate>({skip}); }
// The argument is the byte limit max_bytes, not a NaN flag as in the three factories above. It has
// no default, and a limit of zero is refused when options are read back.
AggregateFnRef bmin_fn(uint64_t n) { return make_aggregate_fn<BoundedMinAggregate>({n}); }
AggregateFnRef bmax_fn(uint64_t n) { return make_aggregate_fn<BoundedMaxAggregate>({n}); }

// Gives each handle a fresh Hasher, so two results can be compared directly without state from an
// earlier call.
uint64_t hash_of(const AggregateFnRef& f) {
  Hasher h;
  f.hash(h);
  return h.finish();
}

TEST(AggregateFnRef, DisplayNamesTheFunctionAndItsOptions) {
  // Skipping NaN is left out of the display, so empty parentheses mean skip_nans=true here. Only
  // the other setting is written out, as in the next line.
  EXPECT_EQ(min_fn().to_string(), "tarnel.min()");
  EXPECT_EQ(sum_fn(false).to_string(), "tarnel.sum(skip_nans=false)");
  EXPECT_EQ(bmax_fn(16).to_string(), "tarnel.bounded_max(16)");
  EXPECT_EQ(make_aggregate_fn<IsSortedAggregate>({true}).to_string(), "tarnel.is_sorted(strict=true)");
  EXPECT_EQ(make_aggregate_fn<NullCountAggregate>().to_string(), "tarnel.null_count()");
  // Unlike the display form, the debug form spells out skip_nans even when it is true, and it
  // names the options record.
  EXPECT_EQ(to_debug_string(sum_fn()),
            "AggregateFnRef { vtable: Id(\"tarnel.sum\"), options: NumericalAggregateOpts { skip_nans: true } }");
  EXPECT_EQ(to_debug_string(make_aggregate_fn<NanCountAggregate>()),
            "AggregateFnRef { vtable: Id(\"tarnel.nan_count\"), options: EmptyOptions }");
}

TEST(AggregateFnRef, EqualityNeedsTheSameFunctionAndOptions) {
  EXPECT_EQ(min_fn(), min_fn());
  // Both handles are created separately, so this checks that equal handles hash alike by content
  // and not by instance, as hashed lookup requires.
  EXPECT_EQ(hash_of(min_fn()), hash_of(min_fn()));
  EXPECT_NE(min_fn(), max_fn());  // equal options records, different functions
  EXPECT_NE(min_fn(), min_fn(false));
  EXPECT_EQ(bmin_fn(8), bmin_fn(8));
  EXPECT_NE(bmin_fn(8), bmin_fn(9));
  EXPECT_TRUE(min_fn().is<MinAggregate>());
  EXPECT_FALSE(min_fn().is<MaxAggregate>());
  EXPECT_EQ(bmax_fn(16).options<BoundedMaxAggregate>().max_bytes, 16u);
  // Asking for the options under another function's type gives a null pointer, so a caller can
  // probe a handle without knowing its function first.
  EXPECT_EQ(min_fn().options_if<SumAggregate>(), nullptr);
}

TEST(AggregateFnRef, AnswersTellWhetherAStoredValueStandsForAnother) {
  // The relation has a direction: stored is the function whose value is at hand, and wanted is the
  // one being asked for. Swapping them can change the answer.
  struct Case {
    AggregateFnRef stored, wanted;
    AggregateAnswer answer;
  };
  const AggregateFnRef nulls = make_aggregate_fn<NullCountAggregate>();
  // Between two bounded minimums the stored limit must be at least the wanted one: 64 answers 64
  // exactly and 32 inexactly, but not 128. Between bounded and plain forms both directions are
  // inexact, and only if the plain one skips NaN. A min_max result is not taken as a min, although
  // it contains one. Strict sortedness does not answer for the non-strict kind, since a strict
  // "false" may come from mere duplicates.
  const Case cases[] = {
      {bmin_fn(64), bmin_fn(64), AggregateAnswer::Exact},
      {bmin_fn(64), bmin_fn(32), AggregateAnswer::Inexact},
      {bmin_fn(64), bmin_fn(128), AggregateAnswer::No},
      {bmin_fn(8), min_fn(true), AggregateAnswer::Inexact},
      {bmin_fn(8), min_fn(false), AggregateAnswer::No},
      {min_fn(true), bmin_fn(8), AggregateAnswer::Inexact},
      {min_fn(false), bmin_fn(8), AggregateAnswer::No},
      {max_fn(true), bmax_fn(8), AggregateAnswer::Inexact},
      {bmax_fn(8), max_fn(true), AggregateAnswer::Inexact},
      {min_fn(true), min_fn(false), AggregateAnswer::No},
      {min_fn(true), bmax_fn(8), AggregateAnswer::No},
      {make_aggregate_fn<MinMaxAggregate>({true}), min_fn(), AggregateAnswer::No},
      {nulls, nulls, AggregateAnswer::Exact},
      {nulls, make_aggregate_fn<NanCountAggregate>(), AggregateAnswer::No},
      {make_aggregate_fn<IsSortedAggregate>({true}), make_aggregate_fn<IsSortedAggregate>({false}),
       AggregateAnswer::No},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.stored.answers(c.wanted), c.answer) << c.stored.to_string() << " for " << c.wanted.to_string();
  }
}

TEST(AggregateFnRef, SerializedOptionsReadBackThroughThePlugins) {
  const TarnelSession& session = array_library_session();
  const auto aggregates = session.get_or_insert_default<AggregateFnSession>();
  // The lookup must succeed and is unwrapped here, but the result of deserialize is returned as it
  // is, so that callers can check its errors as well as its values.
  auto read = [&](std::string_view id, std::vector<uint8_t> bytes) {
    return tarnel_expect(aggregates->find_plugin(Id(id)), "registered").deserialize(bytes, session);
  };
  // Skipping NaN takes two bytes, while the other setting takes none because it is the default of
  // the message. Absent bytes therefore read back as skip_nans=false, the opposite of the default
  // argument of the factories in this test.
  EXPECT_EQ(*sum_fn(true).serialize_options(), std::optional<std::vector<uint8_t>>({0x08, 0x01}));
  // The inner vector is spelled out so that the optional holds an empty byte string. Present but
  // empty differs from nullopt, which means that there is no serialized form.
  EXPECT_EQ(*sum_fn(false).serialize_options(), std::optional<std::vector<uint8_t>>(std::vector<uint8_t>{}));
  for (const bool skip : {true, false}) {
    // There are two layers to remove, hence the double dereference: the result that may carry an
    // error, then the optional that may be empty.
    EXPECT_EQ(*read("tarnel.sum", **sum_fn(skip).serialize_options()), sum_fn(skip));
  }
  // An empty message is the protocol default: NaN kept.
  EXPECT_EQ(*read("tarnel.min", {}), min_fn(false));
  EXPECT_EQ(*make_aggregate_fn<NanCountAggregate>().serialize_options(),
            std::optional<std::vector<uint8_t>>(std::vector<uint8_t>{}));
  // min_max answers with nullopt and no error: the call succeeds but offers no bytes. A writer has
  // to handle this case apart from an empty byte string.
  EXPECT_EQ(*make_aggregate_fn<MinMaxAggregate>({true}).serialize_options(), std::nullopt);

  // The limit is written as a fixed eight-byte integer with the lowest byte first, so 16 becomes
  // 16 followed by seven zero bytes.
  EXPECT_EQ(*bmax_fn(16).serialize_options(), std::optional<std::vector<uint8_t>>({16, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(read("tarnel.bounded_max", {16, 0, 0, 0, 0, 0, 0, 0})->to_string(), "tarnel.bounded_max(16)");
  // The length must be exactly eight. Seven bytes are refused with the actual length in the
  // message and are not padded with zeros.
  EXPECT_EQ(read("tarnel.bounded_max", {1, 2, 3, 4, 5, 6, 7}).error().to_string(),
            "Other error: BoundedMax options expected 8 bytes, got 7");
  // This payload has the right length, so it passes the size check and is refused for its value: a
  // limit of zero bytes is not allowed.
  EXPECT_EQ(read("tarnel.bounded_min", {0, 0, 0, 0, 0, 0, 0, 0}).error().to_string(),
            "Other error: BoundedMin requires max_bytes > 0");
  // These functions are registered, so the lookup in read succeeds and the error comes from
  // deserialize. Unknown ids would stop at the lookup instead.
  for (const std::string_view id : {"tarnel.min_max", "tarnel.first", "tarnel.last", "tarnel.is_sorted",
                                    "tarnel.is_constant", "tarnel.all_non_distinct"}) {
    EXPECT_EQ(read(id, {}).error().to_string(), fmt::format("Other error: Aggregate function {} is not deserializable", id));
  }
  // The function has no options, so its reader ignores the payload and accepts even stray bytes.
  EXPECT_EQ(*read("tarnel.all_nan", {1, 2, 3}), make_aggregate_fn<AllNanAggregate>());
}

// A writer that must store one of them reports the error; it never stops.
TEST(AggregateFnRef, SerializingConstancyAndSortednessIsAnError) {
  // Here the outer result itself fails, unlike min_max above, which succeeds with nullopt. Code
  // that stores aggregates must check for the error before looking at the optional.
  EXPECT_EQ(make_aggregate_fn<IsConstantAggregate>().serialize_options().error().to_string(),
            "Other error: not implemented: IsConstant is not yet serializable");
  EXPECT_EQ(make_aggregate_fn<IsSortedAggregate>({true}).serialize_options().error().to_string(),
            "Other error: not implemented: IsSorted is not yet serializable");
}

// What each aggregate accepts, and the type it answers with.
TEST(AggregateFnRef, CatalogueOfTypes) {
  const DType i32 = DType::primitive(PType::I32, Nullability::NonNullable);
  const DType f32 = DType::primitive(PType::F32, Nullability::NonNullable);
  const DType list_i32 = DType::list(i32, Nullability::NonNullable);
  const DType strct = DType::struct_(StructFields::from_dtypes(FieldNames{"a"}, {i32}), Nullability::NonNullable);
  const DType variant = DType::variant(Nullability::Nullable);
  const DType u64 = DType::primitive(PType::U64, Nullability::NonNullable);
  const DType bool_nn = DType::boolean(Nullability::NonNullable);
  struct Case {
    AggregateFnRef fn;
    DType input;
    // An empty value means that the function refuses the input type. The loop below then expects
    // both kinds of accumulator to fail.
    std::optional<DType> returns;
  };
  // Sums widen to leave room for growth: bool goes to u64, i8 to i64 and f16 to f64. Decimals gain
  // ten digits of precision at the same scale, capped at 76, so precision 5 becomes 15 but 70
  // becomes 76 and not 80. Nested types are checked through their elements: min takes a list of
  // i32 but not a list of structs, and the uncompressed size refuses a variant even inside a
  // struct or list. Results are nullable where null has a meaning, as for an empty minimum, while
  // counts stay non-nullable.
  const Case cases[] = {
      {min_fn(), list_i32, list_i32.as_nullable()},
      {min_fn(), test::ext_of(i32), test::ext_of(i32).as_nullable()},
      {min_fn(), strct, std::nullopt},
      {min_fn(), DType::null(), std::nullopt},
      {min_fn(), DType::list(strct, Nullability::Nullable), std::nullopt},
      {max_fn(), DType::primitive(PType::I64, Nullability::NonNullable),
       DType::primitive(PType::I64, Nullability::Nullable)},
      {make_aggregate_fn<MinMaxAggregate>({true}), i32, min_max_dtype(i32)},
      {sum_fn(), DType::boolean(Nullability::NonNullable), DType::primitive(PType::U64, Nullability::Nullable)},
      {sum_fn(), DType::primitive(PType::I8, Nullability::NonNullable),
       DType::primitive(PType::I64, Nullability::Nullable)},
      {sum_fn(), DType::primitive(PType::F16, Nullability::NonNullable),
       DType::primitive(PType::F64, Nullability::Nullable)},
      {sum_fn(), DType::decimal(DecimalDType(70, 2), Nullability::NonNullable),
       DType::decimal(DecimalDType(76, 2), Nullability::Nullable)},
      {sum_fn(), DType::decimal(DecimalDType(5, 2), Nullability::NonNullable),
       DType::decimal(DecimalDType(15, 2), Nullability::Nullable)},
      {sum_fn(), DType::utf8(Nullability::NonNullable), std::nullopt},
      {sum_fn(), list_i32, std::nullopt},
      {make_aggregate_fn<NanCountAggregate>(), i32, std::nullopt},
      {make_aggregate_fn<NanCountAggregate>(), f32, u64},
      {make_aggregate_fn<AllNanAggregate>(), f32, DType::boolean(Nullability::Nullable)},
      {make_aggregate_fn<AllNonNanAggregate>(), i32, std::nullopt},
      {make_aggregate_fn<AllNullAggregate>(), variant, bool_nn},
      {make_aggregate_fn<AllNonNullAggregate>(), DType::null(), bool_nn},
      {make_aggregate_fn<NullCountAggregate>(), variant, u64},
      {make_aggregate_fn<IsConstantAggregate>(), DType::null(), std::nullopt},
      {make_aggregate_fn<IsConstantAggregate>(), variant, std::nullopt},
      {make_aggregate_fn<IsConstantAggregate>(), strct, bool_nn},
      {make_aggregate_fn<IsSortedAggregate>({false}), list_i32, std::nullopt},
      {make_aggregate_fn<IsSortedAggregate>({false}), test::ext_of(i32), std::nullopt},
      {make_aggregate_fn<IsSortedAggregate>({false}), DType::utf8(Nullability::Nullable), bool_nn},
      {make_aggregate_fn<UncompressedSizeInBytes>(), strct, u64},
      {make_aggregate_fn<UncompressedSizeInBytes>(),
       DType::struct_(StructFields::from_dtypes(FieldNames{"v"}, {variant}), Nullability::NonNullable), std::nullopt},
      {make_aggregate_fn<UncompressedSizeInBytes>(), DType::list(variant, Nullability::NonNullable), std::nullopt},
      {make_aggregate_fn<UncompressedSizeInBytes>(), DType::union_(Nullability::Nullable), std::nullopt},
      {bmax_fn(4), DType::utf8(Nullability::NonNullable), DType::utf8(Nullability::Nullable)},
  };
  for (const Case& c : cases) {
    // Adds the function and input type to any failure in this pass, since the assertions below are
    // the same for every row.
    SCOPED_TRACE(fmt::format("{} over {}", c.fn.to_string(), c.input));
    EXPECT_EQ(c.fn.return_dtype(c.input), c.returns);
    // A function must have a partial type for exactly those inputs that have a result type. Only
    // its presence is compared, as the two types may differ.
    EXPECT_EQ(c.fn.partial_dtype(c.input).has_value(), c.returns.has_value());
    TarnelResult<AccumulatorRef> accumulator = c.fn.accumulator(c.input);
    TarnelResult<GroupedAccumulatorRef> grouped = c.fn.grouped_accumulator(c.input);
    if (c.returns) {
      // This must stop the test on failure, because the next line dereferences the result.
      ASSERT_TRUE(accumulator.ok());
      EXPECT_EQ((*accumulator)->return_dtype(), *c.returns);
      EXPECT_TRUE(grouped.ok());
    } else {
      // The plain and the grouped accumulator are expected to refuse with the same text, built
      // from the function id without its options.
      const std::string message =
          fmt::format("Other error: Aggregate function {} cannot be applied to dtype {}", c.fn.id(), c.input);
      EXPECT_EQ(accumulator.error().to_string(), message);
      EXPECT_EQ(grouped.error().to_string(), message);
    }
    // Checked for refused inputs too: coercion hands back the type unchanged and succeeds, so its
    // success does not mean that the function accepts the type.
    EXPECT_EQ(*c.fn.coerce_arg_dtype(c.input), c.input);
  }
}

TEST(AggregateFnRef, BoundedPairShareTheResultTypeNotThePartial) {
  const DType utf8 = DType::utf8(Nullability::NonNullable);
  EXPECT_EQ(bmin_fn(4).return_dtype(utf8), bmax_fn(4).return_dtype(utf8));
  // The partial of the bounded minimum is simply the nullable input type, whereas the maximum uses
  // a type of its own, bounded_partial_dtype. Code that stores or merges partials must ask each
  // function for its partial type and not derive it from the result type.
  EXPECT_EQ(bmin_fn(4).partial_dtype(utf8), utf8.as_nullable());
  EXPECT_EQ(bmax_fn(4).partial_dtype(utf8), bounded_partial_dtype(utf8));
}

TEST(StatAggregates, StatisticsNameTheFunctionsThatComputeThem) {
  // The sum and the maximum stand for the NaN-skipping variants. This is why an accumulator that
  // keeps NaN cannot be answered from the cached sum.
  EXPECT_EQ(stat_aggregate_fn(Stat::Max), max_fn(true));
  EXPECT_EQ(stat_aggregate_fn(Stat::Sum), sum_fn(true));
  // Not every statistic has a function, so callers must handle an empty answer in this direction
  // as well as in the reverse one.
  EXPECT_EQ(stat_aggregate_fn(Stat::IsConstant), std::nullopt);
  EXPECT_EQ(stat_from_aggregate_fn(min_fn(true)), Stat::Min);
  EXPECT_EQ(stat_from_aggregate_fn(min_fn(false)), std::nullopt);  // keeping NaN is not what Min caches
  EXPECT_EQ(stat_from_aggregate_fn(make_aggregate_fn<NanCountAggregate>()), Stat::NaNCount);
  // min_max covers two statistics at once, and the mapping names a single one, so it yields
  // nothing.
  EXPECT_EQ(stat_from_aggregate_fn(make_aggregate_fn<MinMaxAggregate>({true})), std::nullopt);
  // A bounded maximum may be only an approximation of the real one, so it is not identified with
  // Stat::Max, although it can answer for max inexactly.
  EXPECT_EQ(stat_from_aggregate_fn(bmax_fn(8)), std::nullopt);
}

}  // namespace
}  // namespace tarnel
