-- This OC installation: its emitent and filial (one row).

CREATE TABLE IF NOT EXISTS zun.emitent_params (
  one_row    boolean PRIMARY KEY DEFAULT true CHECK (one_row),
  id_emitent integer NOT NULL,
  id_filial  integer NOT NULL
);
INSERT INTO zun.emitent_params (one_row, id_emitent, id_filial) VALUES (true, 12, 3)
ON CONFLICT (one_row) DO NOTHING;

CREATE OR REPLACE VIEW zun.v_zun_emitent_params AS
  SELECT id_emitent, id_filial FROM zun.emitent_params;
