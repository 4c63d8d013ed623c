-- The receiving side's apply procedures as recorders, for tests of the records' SaveToDB: each
-- procedure of schema zun_exp_utils stores one row with its name and every named argument
-- (NULLs included) in zun_exp_utils.calls, and does nothing else.

CREATE SCHEMA IF NOT EXISTS zun_exp_utils;

CREATE TABLE IF NOT EXISTS zun_exp_utils.calls (
  call_no   serial PRIMARY KEY,
  proc_name text NOT NULL,
  args      jsonb NOT NULL
);

-- Creates (or replaces) the recorder zun_exp_utils.<p_proc_name> with the parameters
-- p_params, each 'name type' (for example 'p_zun_name text'). With p_returns 'integer' it is a
-- function that returns the call number. With p_out it has one integer OUT parameter of that
-- name, which receives the call number (a procedure that hands back an identifier). The
-- parameters have no defaults, so a caller must name exactly these.
-- (The three-argument form of earlier loads is dropped so that calls stay unambiguous.)
DROP FUNCTION IF EXISTS zun_exp_utils.define_recorder(text, text[], text);
CREATE OR REPLACE FUNCTION zun_exp_utils.define_recorder(
  p_proc_name text, p_params text[], p_returns text DEFAULT 'void', p_out text DEFAULT NULL)
RETURNS void LANGUAGE plpgsql AS $$
DECLARE
  v_decl   text[] := '{}';
  v_pairs  text[] := '{}';
  v_chunks text[] := '{}';
  v_name   text;
  v_type   text;
  v_param  text;
  v_json   text;
BEGIN
  FOREACH v_param IN ARRAY p_params LOOP
    v_name := lower(split_part(btrim(v_param), ' ', 1));
    v_type := btrim(substr(btrim(v_param), length(split_part(btrim(v_param), ' ', 1)) + 1));
    v_decl := v_decl || format('%I %s', v_name, v_type::regtype);
    v_pairs := v_pairs || format('%L, %I', v_name, v_name);
  END LOOP;
  -- jsonb_build_object takes at most 100 arguments: build the object in chunks.
  FOR i IN 1 .. coalesce(array_length(v_pairs, 1), 0) BY 40 LOOP
    v_chunks := v_chunks || format('jsonb_build_object(%s)', array_to_string(v_pairs[i:i + 39], ', '));
  END LOOP;
  v_json := coalesce(array_to_string(v_chunks, ' || '), '''{}''::jsonb');
  IF v_json = '' THEN
    v_json := '''{}''::jsonb';
  END IF;
  IF p_out IS NOT NULL AND p_returns::regtype <> 'void'::regtype THEN
    RAISE EXCEPTION 'recorder %: an OUT parameter and a result cannot be combined', p_proc_name;
  END IF;
  EXECUTE format('DROP FUNCTION IF EXISTS zun_exp_utils.%I', p_proc_name);
  EXECUTE format(
    'CREATE FUNCTION zun_exp_utils.%I(%s) RETURNS %s LANGUAGE plpgsql AS $body$ '
    'DECLARE v_call integer; '
    'BEGIN '
    '  INSERT INTO zun_exp_utils.calls (proc_name, args) VALUES (%L, %s) RETURNING call_no INTO v_call; '
    '  %s '
    'END $body$',
    p_proc_name,
    array_to_string(v_decl || CASE WHEN p_out IS NULL THEN '{}'::text[]
                                   ELSE ARRAY[format('OUT %I integer', lower(p_out))] END, ', '),
    CASE WHEN p_out IS NULL THEN p_returns::regtype::text ELSE 'integer' END,
    p_proc_name, v_json,
    CASE WHEN p_out IS NOT NULL THEN format('%I := v_call; RETURN;', lower(p_out))
         WHEN p_returns::regtype = 'void'::regtype THEN 'RETURN;'
         ELSE 'RETURN v_call;' END);
END;
$$;
