-- Exchange parameters (key/value), the schema version and the credential scrambler.

CREATE TABLE IF NOT EXISTS zun.zun_params (
  param_name  text PRIMARY KEY,
  param_value text,
  description text,
  changed_at  timestamp NOT NULL DEFAULT localtimestamp
);

-- One row: the version the services compare with their own before they start working.
CREATE TABLE IF NOT EXISTS zun.oc_db_version (
  one_row boolean PRIMARY KEY DEFAULT true CHECK (one_row),
  version text NOT NULL
);
INSERT INTO zun.oc_db_version (one_row, version) VALUES (true, '2.9.5.0')
ON CONFLICT (one_row) DO NOTHING;

-- The value text of a key; the empty text when the key is missing or has no value.
CREATE OR REPLACE FUNCTION zun_export_out_pack.get_zun_param(p_param text, OUT p_value text)
LANGUAGE sql STABLE AS $$
  SELECT coalesce((SELECT param_value FROM zun.zun_params WHERE param_name = p_param), '');
$$;

-- Inserts or updates one key (the operator tool writes through this).
CREATE OR REPLACE FUNCTION zun_export_out_pack.set_zun_param(p_param text, p_value text)
RETURNS void LANGUAGE plpgsql AS $$
BEGIN
  IF p_param IS NULL OR p_param = '' THEN
    RAISE EXCEPTION 'Parameter name must not be empty' USING ERRCODE = '22023';
  END IF;
  INSERT INTO zun.zun_params (param_name, param_value, changed_at)
  VALUES (p_param, p_value, localtimestamp)
  ON CONFLICT (param_name)
  DO UPDATE SET param_value = EXCLUDED.param_value, changed_at = EXCLUDED.changed_at;
END;
$$;

CREATE OR REPLACE FUNCTION zun_export_out_pack.get_zun_oc_db_version()
RETURNS text LANGUAGE sql STABLE AS $$
  SELECT coalesce((SELECT version FROM zun.oc_db_version), '');
$$;

-- XorScramble of the mail credentials: byte i of the value's UTF-8 form XOR byte i of the key,
-- the key repeated as often as needed. Applying it twice gives the value back. The services
-- descramble the UTF-8 bytes of the stored text the same way, with the scramble key of their
-- settings (default below). PostgreSQL text can hold neither a zero byte nor broken UTF-8, so a
-- value whose scrambled form would contain either cannot be stored and is refused here; writers
-- in other languages must refuse it too. The error never repeats the value.
CREATE OR REPLACE FUNCTION zun.xor_scramble(p_value text, p_key text DEFAULT 'ZunOcWebExchange18')
RETURNS text LANGUAGE plpgsql IMMUTABLE STRICT AS $$
DECLARE
  v bytea := convert_to(p_value, 'UTF8');
  k bytea := convert_to(p_key, 'UTF8');
  r bytea := v;
  b integer;
BEGIN
  IF length(k) = 0 THEN
    RAISE EXCEPTION 'The scramble key must not be empty' USING ERRCODE = '22023';
  END IF;
  FOR i IN 0 .. length(v) - 1 LOOP
    b := get_byte(v, i) # get_byte(k, i % length(k));
    IF b = 0 THEN
      RAISE EXCEPTION 'The value cannot be stored scrambled: character % equals the scramble key there', i + 1
        USING ERRCODE = '22021';
    END IF;
    r := set_byte(r, i, b);
  END LOOP;
  BEGIN
    RETURN convert_from(r, 'UTF8');
  EXCEPTION WHEN character_not_in_repertoire OR untranslatable_character THEN
    RAISE EXCEPTION 'The value cannot be stored scrambled: its scrambled bytes are not valid UTF-8 (use ASCII credentials)'
      USING ERRCODE = '22021';
  END;
END;
$$;
