-- Deterministic demo data: zun_demo.generate(scale) fills the reference OC database for the
-- demo, the tests and the benchmarks. It runs the generator of every registered area in order;
-- an area is a function zun_demo.generate_<area>(scale integer) plus one row in
-- zun_demo.areas. Each area is idempotent: running it again with the same scale changes
-- nothing (rows are only added when missing), and a larger scale adds the rows it lacks.

CREATE SCHEMA IF NOT EXISTS zun_demo;

CREATE TABLE IF NOT EXISTS zun_demo.areas (
  area      text PRIMARY KEY,
  run_order integer NOT NULL UNIQUE
);
INSERT INTO zun_demo.areas (area, run_order) VALUES ('reference', 10)
ON CONFLICT (area) DO NOTHING;

CREATE OR REPLACE FUNCTION zun_demo.generate(scale integer)
RETURNS void LANGUAGE plpgsql AS $$
DECLARE
  a record;
BEGIN
  IF scale IS NULL OR scale < 1 THEN
    RAISE EXCEPTION 'scale must be at least 1, not %', scale USING ERRCODE = '22023';
  END IF;
  FOR a IN SELECT area FROM zun_demo.areas ORDER BY run_order LOOP
    EXECUTE format('SELECT zun_demo.%I($1)', 'generate_' || a.area) USING scale;
  END LOOP;
END;
$$;

-- Emitents and filials, services, 10 * scale points of sale of this installation with 8 prices
-- each, the AD and RFID settings and a few named parameters. Names carry Cyrillic, accented
-- Latin letters and XML special characters on purpose.
CREATE OR REPLACE FUNCTION zun_demo.generate_reference(scale integer)
RETURNS void LANGUAGE plpgsql AS $$
DECLARE
  v_emitent integer;
  v_filial  integer;
BEGIN
  SELECT id_emitent, id_filial INTO v_emitent, v_filial FROM zun.v_zun_emitent_params LIMIT 1;
  v_emitent := coalesce(v_emitent, 12);
  v_filial := coalesce(v_filial, 3);

  INSERT INTO zun.emitents (emitent_id, filial_id, name, active, firm_id) VALUES
    (v_emitent, v_filial, 'ООО «Топливная карта», филиал ' || v_filial, 1, 1001),
    (v_emitent, v_filial + 1, 'ООО «Топливная карта», филиал ' || (v_filial + 1), 1, 1001),
    (v_emitent + 1, 1, 'Petrol & Partners <Nord>', 0, NULL)
  ON CONFLICT (emitent_id, filial_id) DO NOTHING;

  INSERT INTO zun.services (service_id, name, unit, active, is_currency) VALUES
    (1, 'АИ-92', 'л', 1, 0),
    (2, 'АИ-95', 'л', 1, 0),
    (3, 'ДТ', 'л', 1, 0),
    (4, 'Газ пропан', 'л', 1, 0),
    (5, 'Мойка & сервис', 'шт', 1, 0),
    (6, 'Рубли', 'руб', 1, 1),
    (7, 'Café crème', NULL, 1, 0),
    (8, 'Старая услуга', 'шт', 0, 0)
  ON CONFLICT (service_id) DO NOTHING;

  INSERT INTO zun.pos (emitent_id, filial_id, pos_number, name, address)
  SELECT v_emitent, v_filial, n, 'АЗС №' || n,
         CASE WHEN n % 7 = 0 THEN NULL ELSE 'г. Москва, ул. Тестовая, д. ' || n END
  FROM generate_series(1, 10 * scale) AS n
  ON CONFLICT (emitent_id, filial_id, pos_number) DO NOTHING;

  INSERT INTO zun.pos_prices (pos_number, terminal_number, service_id, price, price_start_date, status)
  SELECT n, t, s, round(45 + n % 10 + s * 1.2345 + t * 0.01, 4),
         timestamp '2026-01-01 08:30' + (n % 28) * interval '1 day', 1
  FROM generate_series(1, 10 * scale) AS n, generate_series(1, 2) AS t, generate_series(1, 4) AS s
  ON CONFLICT (pos_number, terminal_number, service_id, price_start_date) DO NOTHING;

  INSERT INTO zun.ad_params (one_row, active_discount, ad_calc_month_count) VALUES (true, 1, 3)
  ON CONFLICT (one_row) DO NOTHING;
  INSERT INTO zun.rfid_params (one_row, has_rfid) VALUES (true, 1)
  ON CONFLICT (one_row) DO NOTHING;

  INSERT INTO zun.emitent_configs (code, value) VALUES
    ('MAX_CARDS_PER_CLIENT', '100'),
    ('SUPPORT_PHONE', '+7 (800) 555-00-00'),
    ('NOTE', 'Cards & coupons <beta>'),
    ('EMPTY', '')
  ON CONFLICT (code) DO NOTHING;
END;
$$;
