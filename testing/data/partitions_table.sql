-- Rows for a COPY into many files: `p` takes 3,000 values, each row after
-- the last. `{rows}` is replaced by the row count.
SELECT range AS i, range % 3000 AS p, hash(range) % 1000 AS v, 'name-' || (range % 97) AS s FROM range({rows})
