-- The table the rsyslog configurations of this folder write the visit lines
-- of Vantorel_lite (--visits-out) into: one row per visit, whatever number of
-- servers ship into it. Run once as the database's owner:
--   psql -d vantorel -f vantorel-lite-visits.sql
-- then grant the shipper's role its insert (see the end).
--
-- rsyslog delivers a line at least once (after a restart, a kill of the
-- program or of rsyslog, a line may come again): the key of a visit is
-- (instance, key, time_utc), and a line already there is let go.

CREATE TABLE IF NOT EXISTS vantorel_visits (
  instance text NOT NULL,
  key bigint NOT NULL,
  -- '' when the visit's time could not be read: such visits still differ by key.
  time_utc text NOT NULL,
  -- The visit as JSON, to query; a NUL a visitor or a whois server sent
  -- (\u0000, which jsonb cannot hold) is U+FFFD here.
  visit jsonb NOT NULL,
  -- The line as the program wrote it, byte for byte.
  line text NOT NULL,
  received timestamptz NOT NULL DEFAULT now(),
  PRIMARY KEY (instance, key, time_utc)
);

-- Lines that are no visit (cut short by a shipper whose message size was
-- too small, say): kept here rather than failing the batch they came in.
CREATE TABLE IF NOT EXISTS vantorel_visits_rejected (
  line text NOT NULL,
  reason text NOT NULL,
  received timestamptz NOT NULL DEFAULT now()
);

CREATE OR REPLACE FUNCTION vantorel_visit_row() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
  BEGIN
    BEGIN
      NEW.visit := NEW.line::jsonb;
    EXCEPTION WHEN untranslatable_character THEN
      NEW.visit := replace(NEW.line, '\u0000', '\ufffd')::jsonb;
    END;
    NEW.instance := NEW.visit->>'instance';
    NEW.key := (NEW.visit->>'key')::bigint;
    NEW.time_utc := coalesce(NEW.visit->>'time_utc', '');
    IF NEW.instance IS NULL OR NEW.key IS NULL THEN
      RAISE EXCEPTION 'no instance or key';
    END IF;
  EXCEPTION WHEN others THEN
    INSERT INTO vantorel_visits_rejected (line, reason) VALUES (NEW.line, SQLERRM);
    RETURN NULL;
  END;
  RETURN NEW;
END $$;

DROP TRIGGER IF EXISTS vantorel_visit_row ON vantorel_visits;
CREATE TRIGGER vantorel_visit_row BEFORE INSERT ON vantorel_visits
  FOR EACH ROW EXECUTE FUNCTION vantorel_visit_row();

-- The role rsyslog logs in as (its password goes into
-- vantorel-lite-pgsql.conf):
--   CREATE ROLE vantorel_rsyslog LOGIN PASSWORD '...';
--   GRANT INSERT ON vantorel_visits, vantorel_visits_rejected TO vantorel_rsyslog;
