-- Clients, their accounts, cards, purses and Mifare tags: the tables behind the client and card
-- export procedures (41_*, 42_*).
--
-- Client types: 1 firm and 2 private person hold fuel cards of the OC; 3 private person and
-- 4 firm take part in the loyalty programme (Lnr). The client-type exchange mode of the export
-- selects 0 all clients, 1 firms (types 1 and 4) or 2 private persons (types 2 and 3).
--
-- Package-bound data is tracked (zun.register_tracked_table): a client that changes is entered
-- under the next package for its client-data and holder sections; accounts, cards and purses
-- are soft-deleted (is_deleted) so that their deletion travels as operation 2.

CREATE TABLE IF NOT EXISTS zun.clients (
  id                integer PRIMARY KEY,  -- the client's number in the OC (petrol id)
  client_type       integer NOT NULL CHECK (client_type BETWEEN 1 AND 4),
  name              text NOT NULL,
  name_for_report   text NULL,
  e_mail            text NULL,
  phone             text NULL,
  in_black_list     integer NOT NULL DEFAULT 0,
  -- debtor signs of the daily (sl), monthly (ml) and, for fuel cards only, WL limits: alarm
  -- and inform
  sl_al_debtor_sign integer NULL,
  sl_in_debtor_sign integer NULL,
  ml_al_debtor_sign integer NULL,
  ml_in_debtor_sign integer NULL,
  wl_al_debtor_sign integer NULL,
  wl_in_debtor_sign integer NULL,
  onl_client_id     text NULL,  -- the client in the online limits system
  -- requisites of a firm (fuel cards)
  inn               text NULL,
  kpp               text NULL,
  address           text NULL,
  fact_address      text NULL,
  account           text NULL,
  bank_name         text NULL,
  corr_account      text NULL,
  bik               text NULL,
  fax               text NULL,
  consignee_id      integer NULL,
  buyer_firm_id     integer NULL,
  contract_date     timestamp NULL,
  contract_num      text NULL,
  director_fio      text NULL,
  director_post     text NULL,
  controller_fio    text NULL,
  warrant_number    text NULL,
  warrant_date      timestamp NULL,
  manager_email     text NULL,
  client_tarif      integer NULL,
  -- the name embossed on the client's cards
  holder            text NULL,
  -- AD data of a private person
  birth             date NULL,
  sex               text NULL,
  trn_count         integer NOT NULL DEFAULT 0,
  -- not yet registered on the web side: listed as a new client until it is
  web_registered    boolean NOT NULL DEFAULT false,
  changed_at        timestamp NOT NULL DEFAULT clock_timestamp()
);

CREATE TABLE IF NOT EXISTS zun.accounts (
  id                bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  client_id         integer NOT NULL REFERENCES zun.clients,
  service_id        integer NOT NULL,
  balance           numeric(18, 2) NOT NULL DEFAULT 0,
  dl_inform_barrier numeric(18, 2) NULL,
  dl_alarm_barrier  numeric(18, 2) NULL,
  ml_inform_barrier numeric(18, 2) NULL,
  ml_alarm_barrier  numeric(18, 2) NULL,
  time_credit       numeric(18, 2) NULL,
  overdraft         numeric(18, 2) NULL,
  limit_overdraft   numeric(18, 2) NULL,
  vc_sum            numeric(18, 2) NULL,
  is_deleted        boolean NOT NULL DEFAULT false,
  changed_at        timestamp NOT NULL DEFAULT clock_timestamp(),
  UNIQUE (client_id, service_id)
);

-- Fuel cards of the OC.
CREATE TABLE IF NOT EXISTS zun.cards_oc (
  id              bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  graph_num       text NOT NULL UNIQUE,  -- the number printed on the card
  client_id       integer NOT NULL REFERENCES zun.clients,
  state           integer NOT NULL DEFAULT 0,
  holder          text NULL,
  bonus_exists    integer NOT NULL DEFAULT 0,
  bonus_size      numeric(18, 2) NULL,
  bonus_quota     numeric(18, 2) NULL,
  max_consumption double precision NULL,
  petroltank      double precision NULL,
  is_vc_card      integer NOT NULL DEFAULT 0,
  is_deleted      boolean NOT NULL DEFAULT false,
  changed_at      timestamp NOT NULL DEFAULT clock_timestamp()
);

-- Loyalty cards. Numbers hold -1 where the OC has no value to give.
CREATE TABLE IF NOT EXISTS zun.cards_lnr (
  id                 bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  graph_num          text NOT NULL UNIQUE,
  client_id          integer NOT NULL REFERENCES zun.clients,
  state              integer NOT NULL DEFAULT 0,
  holder             text NULL,
  lnr_type           integer NULL,
  current_bonus      numeric(18, 2) NULL,
  max_bonus          numeric(18, 2) NULL,
  old_bonus          numeric(18, 2) NULL,
  discont_percent    double precision NULL,
  expiry_date        timestamp NULL,
  ad_bonus           numeric(18, 2) NULL,
  ad_begin_of_period timestamp NULL,
  is_deleted         boolean NOT NULL DEFAULT false,
  changed_at         timestamp NOT NULL DEFAULT clock_timestamp()
);

-- The purse of a fuel card for one service.
CREATE TABLE IF NOT EXISTS zun.purses (
  id            bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  card_id       bigint NOT NULL REFERENCES zun.cards_oc,
  service_id    integer NOT NULL,
  balance       numeric(18, 2) NOT NULL DEFAULT 0,
  balance_quota numeric(18, 2) NULL,
  quota         numeric(18, 2) NULL,
  quota_type    integer NULL,
  quota_kind    integer NULL,
  schema_num    integer NULL,
  is_deleted    boolean NOT NULL DEFAULT false,
  changed_at    timestamp NOT NULL DEFAULT clock_timestamp(),
  UNIQUE (card_id, service_id)
);

-- Mifare tags on vehicles, bound to a fuel card or (card_id NULL) to a client.
CREATE TABLE IF NOT EXISTS zun.mifare_tags (
  id             bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  client_id      integer NOT NULL REFERENCES zun.clients,
  card_id        bigint NULL REFERENCES zun.cards_oc,
  mifare_num     text NOT NULL UNIQUE,
  serial_num     text NULL,
  days           text NULL,  -- allowed week days, e.g. '1111100'
  time_from      integer NULL,  -- minutes after midnight
  time_to        integer NULL,
  petroltank     integer NULL,
  vehicle_name   text NULL,
  vehicle_number text NULL
);
CREATE INDEX IF NOT EXISTS mifare_tags_card_id ON zun.mifare_tags (card_id);
CREATE INDEX IF NOT EXISTS accounts_client_id ON zun.accounts (client_id);
CREATE INDEX IF NOT EXISTS cards_oc_client_id ON zun.cards_oc (client_id);
CREATE INDEX IF NOT EXISTS cards_lnr_client_id ON zun.cards_lnr (client_id);

CREATE OR REPLACE FUNCTION zun.client_type_in_mode(p_client_type integer, p_mode integer)
RETURNS boolean LANGUAGE sql IMMUTABLE AS $$
  SELECT CASE p_mode WHEN 0 THEN true
                     WHEN 1 THEN p_client_type IN (1, 4)
                     WHEN 2 THEN p_client_type IN (2, 3)
                     ELSE false END;
$$;

CREATE OR REPLACE FUNCTION zun.client_is_lnr(p_client_type integer)
RETURNS boolean LANGUAGE sql IMMUTABLE AS $$
  SELECT p_client_type IN (3, 4);
$$;

DO $$ BEGIN
  PERFORM zun.register_tracked_table('CLIENT_EXPORT_OC_LIST', 'clients', 'id');
  PERFORM zun.register_tracked_table('CLIENT_EXPORT_LNR_LIST', 'clients', 'id');
  PERFORM zun.register_tracked_table('HOLDER_OC_LIST', 'clients', 'id');
  PERFORM zun.register_tracked_table('HOLDER_LNR_LIST', 'clients', 'id');
  PERFORM zun.register_tracked_table('ACCOUNT_LIST', 'accounts', 'id', 'is_deleted');
  PERFORM zun.register_tracked_table('CARD_OC_LIST', 'cards_oc', 'id', 'is_deleted');
  PERFORM zun.register_tracked_table('CARD_LNR_LIST', 'cards_lnr', 'id', 'is_deleted');
  PERFORM zun.register_tracked_table('PURSE_LIST', 'purses', 'id', 'is_deleted');
END $$;
