-- A table of many column types: every integer width, signed and unsigned,
-- floats, decimals of each width, dates, times, timestamps of each unit and
-- with a time zone, strings, blobs, booleans, a list and a struct.
-- `{rows}` is replaced by the row count; values come from the row number and
-- hash(), so the same row count always gives the same table.
SELECT
  (i % 256 - 128)::TINYINT AS i8,
  (i % 65536 - 32768)::SMALLINT AS i16,
  (hash(i) % 2000000000)::INTEGER AS i32,
  (hash(i) >> 1)::BIGINT - 4611686018427387904 AS i64,
  (i % 256)::UTINYINT AS u8,
  (i % 65536)::USMALLINT AS u16,
  (hash(i) % 4000000000)::UINTEGER AS u32,
  hash(i * 3) AS u64,
  (i / 7.0)::FLOAT AS f32,
  hash(i) / 3.0 AS f64,
  (i / 100.0)::DECIMAL(9, 2) AS d9,
  (hash(i) % 100000000000)::DECIMAL(18, 4) AS d18,
  (hash(i) % 1000000000000000)::DECIMAL(38, 10) AS d38,
  DATE '2000-01-01' + (i % 9000)::INTEGER AS day,
  make_time(i % 24, i % 60, (i % 60)::DOUBLE) AS time_of_day,
  TIMESTAMP '2020-01-01' + to_seconds(i) AS ts,
  (TIMESTAMP '2020-01-01' + to_seconds(i))::TIMESTAMP_MS AS ts_ms,
  (TIMESTAMP '2020-01-01' + to_microseconds(i))::TIMESTAMP_NS AS ts_ns,
  (TIMESTAMP '2020-01-01' + to_seconds(i))::TIMESTAMP_S AS ts_s,
  (TIMESTAMP '2020-01-01' + to_seconds(i))::TIMESTAMPTZ AS ts_tz,
  'text-' || (hash(i) % 100000) AS s,
  ('bytes-' || (i % 1000))::BLOB AS b,
  i % 3 = 0 AS flag,
  [i, i + 1, i % 5] AS l,
  {'a': i % 100, 'b': 'k' || (i % 9)} AS st
FROM range({rows}) t(i)
