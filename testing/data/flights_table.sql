-- A table of flights: a year of 3M flights, repeated with its dates shifted
-- by a year and its delays by a minute each time, so that `{rows}` (replaced
-- by the row count) past 3M grows the table the way more years of the same
-- airline traffic would. Values come from hash(), so the same row count
-- always gives the same table; their low bits follow the row number, so the
-- high bits are taken.
SELECT
  -- Departures: sorted by day and scheduled time, off by each flight's delay.
  TIMESTAMP '2015-01-01' + to_days((day + 365 * year)::INTEGER)
    + to_minutes((scheduled + delay)::BIGINT) AS departure,
  delay,
  -- A function of the route, as real distances are.
  (70 + (hash(origin_id * 1000 + destination_id) >> 16) % 2630)::INTEGER AS distance,
  -- Three-letter airport codes, each id its own code.
  chr((65 + (origin_id * 37) % 26)::INTEGER) || chr((65 + (origin_id * 37) // 26 % 26)::INTEGER)
    || chr((65 + (origin_id * 37) // 676)::INTEGER) AS origin,
  chr((65 + (destination_id * 37) % 26)::INTEGER) || chr((65 + (destination_id * 37) // 26 % 26)::INTEGER)
    || chr((65 + (destination_id * 37) // 676)::INTEGER) AS destination
FROM (
  SELECT
    j // 8219 AS day,
    year,
    -- From 05:00 to 23:55 in steps of five minutes, in order through the day.
    300 + (j % 8219) * 228 // 8219 * 5 AS scheduled,
    -- Most flights leave early or a little late; one in sixteen more than an hour late.
    (CASE WHEN (hash(j, 1) >> 16) % 100 < 60 THEN -((hash(j, 2) >> 16) % 20)::INTEGER
          WHEN (hash(j, 1) >> 16) % 100 < 94 THEN ((hash(j, 2) >> 16) % 60)::INTEGER
          WHEN (hash(j, 3) >> 16) % 100 < 98 THEN (60 + (hash(j, 2) >> 16) % 540)::INTEGER
          ELSE (600 + (hash(j, 2) >> 16) % 1000)::INTEGER END + year)::INTEGER AS delay,
    -- Busy airports take most flights: the product of two uniform values.
    (((hash(j, 4) >> 16) % 1000) * ((hash(j, 4) >> 32) % 1000) * 300 // 1000000)::BIGINT AS origin_id,
    (((hash(j, 5) >> 16) % 1000) * ((hash(j, 5) >> 32) % 1000) * 300 // 1000000)::BIGINT AS destination_id
  FROM (SELECT i % 3000000 AS j, i // 3000000 AS year FROM range({rows}) t(i))
)
