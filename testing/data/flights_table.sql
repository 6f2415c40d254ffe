-- A table of flights, for filtered scans at every selectivity. `{rows}` is
-- replaced by the row count. Values come from hash(), not random(), so the
-- same row count always gives the same table; their low bits follow the row
-- number, so the high bits are taken. Rows are in the order of their
-- departure, as a real table of flights is; airports are drawn with a
-- long tail (the busiest ~5% of flights, the quietest ~0.02%) and named so
-- that their codes sort from the busiest to the quietest.
WITH drawn AS (
  SELECT
    i,
    -- One departure about every ten seconds.
    TIMESTAMP '2014-01-01' + to_seconds((i * 10 + (hash(i, 1) >> 16) % 10)::BIGINT) AS departure,
    ((hash(i, 2) >> 11) + 1) / 9007199254740993.0 AS u_delay,
    (hash(i, 3) >> 16) % 1000 AS late_draw,
    -- Airport ranks 0 to 299, P(k) falling as (k + 20)^-2.
    least(299, floor(1 / (0.003125 + (hash(i, 4) >> 11) / 9007199254740992.0 * 0.046875)) - 20)::INTEGER AS o,
    least(299, floor(1 / (0.003125 + (hash(i, 5) >> 11) / 9007199254740992.0 * 0.046875)) - 20)::INTEGER AS d
  FROM range({rows}) t(i)
)
SELECT
  departure,
  -- Minutes late: mostly a few minutes early or late, a long tail, and one
  -- flight in a thousand held for hours.
  (CASE WHEN late_draw = 0 THEN 120 + (hash(i, 6) >> 16) % 1400
        ELSE -15 + floor(-30 * ln(u_delay)) END)::INTEGER AS delay,
  -- Miles, fixed by the pair of airports.
  (50 + (hash(o, d, 7) >> 16) % 2700)::INTEGER AS distance,
  chr(65 + o // 26) || chr(65 + o % 26) || chr(65 + (o * 7) % 26) AS origin,
  chr(65 + d // 26) || chr(65 + d % 26) || chr(65 + (d * 7) % 26) AS destination,
  -- Dollars and cents, growing with the distance.
  round(40 + (50 + (hash(o, d, 7) >> 16) % 2700) * 0.11 + ((hash(i, 8) >> 16) % 20000) / 100.0, 2)::DOUBLE AS fare
FROM drawn
