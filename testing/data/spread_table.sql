-- The five columns of a table of flights with their values spread by hash,
-- for converts and COPYs at scale: a timestamp every seven seconds, two
-- integers and two columns of 300 codes. `{rows}` is replaced by the row
-- count.
SELECT TIMESTAMP '2020-01-01' + to_seconds(i * 7) AS date, (hash(i) % 2000)::BIGINT - 100 AS delay,
       (hash(i * 3) % 3000)::BIGINT AS distance, 'A' || (hash(i * 5) % 300) AS origin,
       'B' || (hash(i * 11) % 300) AS destination
FROM range({rows}) t(i)
