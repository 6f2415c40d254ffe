-- A table of the kinds of columns real tables hold, for size and speed
-- comparisons against Parquet and for checking answers on compressed files.
-- `{rows}` is replaced by the row count. Values come from hash(), not
-- random(), so the same row count always gives the same table; their low
-- bits follow the row number, so the high bits are taken.
SELECT
  -- Sorted, with gaps.
  1000 + i * 3 + ((hash(i) >> 16) % 3)::BIGINT AS order_id,
  -- Small-range integers.
  (1 + (hash(i, 1) >> 16) % 100)::INTEGER AS quantity,
  -- Integers with 1% outliers.
  CASE WHEN (hash(i, 2) >> 16) % 100 = 0 THEN ((hash(i, 3) >> 16) % 1000000000)::BIGINT
       ELSE ((hash(i, 3) >> 16) % 1000)::BIGINT END AS latency_ms,
  -- Prices with two decimals, as DOUBLE and as DECIMAL.
  (((hash(i, 4) >> 16) % 1000000) / 100.0)::DOUBLE AS price,
  (((hash(i, 5) >> 16) % 10000000)::DECIMAL(12, 0) / 100)::DECIMAL(12, 2) AS amount,
  -- A measurement with full precision.
  20 + 10 * sin(i / 5000.0) + ((hash(i, 6) >> 16) % 1000000) / 1e6 AS temperature,
  -- Timestamps: nearly sorted at second resolution, scattered at microseconds.
  TIMESTAMP '2024-01-01' + to_seconds((i * 2 + (hash(i, 7) >> 16) % 5)::BIGINT) AS event_time,
  TIMESTAMP '2024-01-01' + to_microseconds(((hash(i, 8) >> 16) % 31536000000000)::BIGINT) AS precise_time,
  DATE '1950-01-01' + ((hash(i, 9) >> 16) % 20000)::INTEGER AS birth_date,
  -- Low-cardinality strings.
  (['pending', 'shipped', 'delivered', 'cancelled', 'returned', 'processing', 'on_hold', 'refunded'])
    [1 + ((hash(i, 10) >> 16) % 8)::INTEGER] AS status,
  'user' || ((hash(i, 11) >> 16) % 200000) || '@'
    || (['gmail.com', 'yahoo.com', 'outlook.com', 'example.org', 'company.co.uk', 'mail.ru'])
       [1 + ((hash(i, 12) >> 16) % 6)::INTEGER] AS email,
  'https://www.' || (['shop', 'news', 'blog', 'docs', 'api'])[1 + ((hash(i, 13) >> 16) % 5)::INTEGER]
    || '.example.com/' || (['products', 'articles', 'users', 'search'])[1 + ((hash(i, 14) >> 16) % 4)::INTEGER]
    || '/' || ((hash(i, 15) >> 16) % 100000) || '?utm_source='
    || (['google', 'newsletter', 'twitter', 'direct'])[1 + ((hash(i, 16) >> 16) % 4)::INTEGER] AS url,
  -- Free text of 3 to 12 words.
  array_to_string(list_transform(range((3 + (hash(i, 17) >> 16) % 10)::BIGINT),
    w -> (['the', 'order', 'arrived', 'late', 'and', 'was', 'damaged', 'please', 'refund', 'great', 'service',
           'fast', 'delivery', 'will', 'buy', 'again', 'not', 'what', 'I', 'expected', 'quality', 'is', 'good',
           'box', 'missing', 'item', 'color', 'size', 'fits', 'well', 'thanks', 'for', 'the', 'quick', 'reply',
           'product', 'works', 'as', 'described', 'recommend'])[1 + ((hash(i, w, 18) >> 16) % 40)::INTEGER]), ' ') AS comment,
  -- Booleans, 30% true.
  (hash(i, 19) >> 16) % 10 < 3 AS is_active,
  -- A column that is 99% null.
  CASE WHEN (hash(i, 20) >> 16) % 100 = 0 THEN ((hash(i, 21) >> 16) % 5000) / 100.0 END AS discount
FROM range({rows}) t(i)
