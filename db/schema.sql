-- Every table of the ZELK Game Server and of the development login server (zelk-login).
-- Load into an empty database:  mariadb DBNAME < db/schema.sql   (or scripts/mariadb.sh create-db).
-- The statements of the server quote strings with double quotes, so the server must not run
-- with sql_mode ANSI_QUOTES. Text that people write is utf8mb4; identifiers that the server
-- compares byte by byte (definition names, hexadecimal ids, digests, access keys) are ASCII
-- with binary collation, so their length in characters is their length in bytes.

SET NAMES utf8mb4;

-- ---------------------------------------------------------------------------------------
-- Accounts and characters (shared with the login server)
-- ---------------------------------------------------------------------------------------

-- AccessLevel: 0 banned, 25 suspended (for DurationOfMark hours from TimeAccountMarked),
-- 26..50 ordinary players (50 by default), 51 and above staff, whom ban and suspend leave
-- alone. Password: SHA-256 of the password as 64 lower-case hexadecimal digits, or empty
-- when the account has none yet (the player is then asked to set one with /password).
-- It is never NULL: the password change only matches an empty or a known digest.
CREATE TABLE accounts (
  AccountID          INT UNSIGNED      NOT NULL AUTO_INCREMENT,
  Name               VARCHAR(32)       NOT NULL COMMENT 'login name, unique regardless of letter case',
  Password           CHAR(64) CHARACTER SET ascii COLLATE ascii_bin NOT NULL DEFAULT '',
  AccessLevel        TINYINT UNSIGNED  NOT NULL DEFAULT 50,
  TimeAccountMarked  INT UNSIGNED      NOT NULL DEFAULT 0 COMMENT 'seconds since 1970-01-01 UTC',
  DurationOfMark     INT UNSIGNED      NOT NULL DEFAULT 0 COMMENT 'hours',
  PRIMARY KEY (AccountID),
  UNIQUE KEY accounts_name (Name),
  CONSTRAINT accounts_password_hex CHECK (Password = '' OR Password REGEXP '^[0-9a-f]{64}$')
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Appearance bytes as the game client knows them: ProfessionHairStyle holds the primary
-- profession in its high hexadecimal digit and the hair style in the low one (so values
-- from 0x10 up); SecondProfession holds the secondary profession in its low digit and
-- needs a non-zero high digit (0x13 is profession 3; values below 0x10 mean none).
-- Names are at most 19 characters and unique regardless of letter case and accents.
-- ZoneID is where the login server announces the character; it has no default, the login
-- server chooses it when it creates the row.
CREATE TABLE characters (
  ID                   INT UNSIGNED       NOT NULL AUTO_INCREMENT,
  AccountID            INT UNSIGNED       NOT NULL,
  Name                 VARCHAR(19)        NOT NULL,
  HeightSex            TINYINT UNSIGNED   NOT NULL DEFAULT 0,
  HairSkinColor        TINYINT UNSIGNED   NOT NULL DEFAULT 0,
  ProfessionHairStyle  TINYINT UNSIGNED   NOT NULL DEFAULT 16,
  CampaignFace         TINYINT UNSIGNED   NOT NULL DEFAULT 0,
  SecondProfession     TINYINT UNSIGNED   NOT NULL DEFAULT 0,
  CharacterType        TINYINT UNSIGNED   NOT NULL DEFAULT 0,
  Level                SMALLINT UNSIGNED  NOT NULL DEFAULT 1,
  GroupID              TINYINT UNSIGNED   NOT NULL DEFAULT 0 COMMENT 'group_permissions.GroupID; 100 may use every command',
  ZoneID               SMALLINT UNSIGNED  NOT NULL COMMENT 'sd_zone_ids.zoneID',
  PRIMARY KEY (ID),
  UNIQUE KEY characters_name (Name),
  KEY characters_account (AccountID),
  CONSTRAINT characters_account_fk FOREIGN KEY (AccountID) REFERENCES accounts (AccountID)
    ON DELETE CASCADE
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- ---------------------------------------------------------------------------------------
-- Player items
-- ---------------------------------------------------------------------------------------

-- ID: account id, character id (or storage pane) and serial, three little-endian u32.
-- Data: the 200-byte item body. Both are fixed-size binary columns, so a row always holds
-- the full width the server reads.
-- ItemLocType: location + slot * 16777216. Signed, because the server writes it with a
-- signed conversion; read back as 32 bits it gives the same location word.
-- A character's own items: OwnerCID = character, OwnerAID = 0. Account storage:
-- OwnerAID = account, OwnerCID = pane 1..9 (0 when out of range).
CREATE TABLE items (
  ID           BINARY(12)         NOT NULL,
  Size         SMALLINT UNSIGNED  NOT NULL DEFAULT 200,
  Data         BINARY(200)        NOT NULL,
  ItemLocType  INT                NOT NULL DEFAULT 0,
  OwnerCID     INT UNSIGNED       NOT NULL DEFAULT 0,
  OwnerAID     INT UNSIGNED       NOT NULL DEFAULT 0,
  PRIMARY KEY (ID),
  KEY items_character (OwnerCID, OwnerAID),
  KEY items_storage (OwnerAID, OwnerCID)
) ENGINE=InnoDB;

-- ---------------------------------------------------------------------------------------
-- Item definitions, read once at start-up
-- ---------------------------------------------------------------------------------------

-- Names are looked up case-sensitively. Item-id and name-id names that begin with x, X
-- or t mark a variable field in a template, so real entries should not begin that way.

CREATE TABLE sd_item_ids (
  Name        VARCHAR(99) CHARACTER SET ascii COLLATE ascii_bin NOT NULL,
  Profession  INT         NOT NULL,
  ID          CHAR(4)     CHARACTER SET ascii COLLATE ascii_bin NOT NULL COMMENT '4 hexadecimal digits',
  PRIMARY KEY (Name, Profession),
  CONSTRAINT sd_item_ids_hex CHECK (ID REGEXP '^[0-9A-Fa-f]{4}$')
) ENGINE=InnoDB;

CREATE TABLE sd_item_mods (
  Name  VARCHAR(99) CHARACTER SET ascii COLLATE ascii_bin NOT NULL,
  ID    CHAR(4)     CHARACTER SET ascii COLLATE ascii_bin NOT NULL COMMENT '4 hexadecimal digits',
  PRIMARY KEY (Name),
  CONSTRAINT sd_item_mods_hex CHECK (ID REGEXP '^[0-9A-Fa-f]{4}$')
) ENGINE=InnoDB;

CREATE TABLE sd_item_name_ids (
  Name  VARCHAR(99) CHARACTER SET ascii COLLATE ascii_bin NOT NULL,
  ID    VARCHAR(40) CHARACTER SET ascii COLLATE ascii_bin NOT NULL COMMENT '1 to 20 bytes as hexadecimal digits',
  PRIMARY KEY (Name),
  CONSTRAINT sd_item_name_ids_hex CHECK (ID REGEXP '^([0-9A-Fa-f]{2}){1,20}$')
) ENGINE=InnoDB;

-- The fixed-width columns hold exactly their width in hexadecimal digits, or x/X
-- characters for a value that the template string supplies. mods: value,ModName pairs
-- (value 4 hexadecimal digits or xxxx); when the armour set adds mods, end it with a comma.
CREATE TABLE sd_item_templates (
  Name              VARCHAR(99)  CHARACTER SET ascii COLLATE ascii_bin NOT NULL,
  ItemIdName        VARCHAR(99)  CHARACTER SET ascii COLLATE ascii_bin NOT NULL,
  Profession        INT          NOT NULL,
  GraphicalOptions  CHAR(4)      CHARACTER SET ascii NOT NULL DEFAULT '0000',
  UpgradeComponent  CHAR(2)      CHARACTER SET ascii NOT NULL DEFAULT '00',
  Color             CHAR(6)      CHARACTER SET ascii NOT NULL DEFAULT '000000',
  UnknownBlock1     CHAR(2)      CHARACTER SET ascii NOT NULL DEFAULT '00',
  UnknownBlock2     CHAR(2)      CHARACTER SET ascii NOT NULL DEFAULT '00',
  UnknownBlock3     CHAR(2)      CHARACTER SET ascii NOT NULL DEFAULT '00',
  Uniqueness        CHAR(2)      CHARACTER SET ascii NOT NULL DEFAULT '00',
  UnknownBlock4     CHAR(2)      CHARACTER SET ascii NOT NULL DEFAULT '00',
  Rarity            CHAR(2)      CHARACTER SET ascii NOT NULL DEFAULT '00',
  UnknownBlock5     CHAR(2)      CHARACTER SET ascii NOT NULL DEFAULT '00',
  UnknownBlock6     CHAR(2)      CHARACTER SET ascii NOT NULL DEFAULT '00',
  UnknownBlock7     CHAR(2)      CHARACTER SET ascii NOT NULL DEFAULT '00',
  UnknownBlock8     CHAR(2)      CHARACTER SET ascii NOT NULL DEFAULT '00',
  UnknownBlock9     CHAR(2)      CHARACTER SET ascii NOT NULL DEFAULT '00',
  UnknownBlock10    CHAR(2)      CHARACTER SET ascii NOT NULL DEFAULT '00',
  UnknownBlock11    CHAR(2)      CHARACTER SET ascii NOT NULL DEFAULT '00',
  UnknownBlock12    CHAR(2)      CHARACTER SET ascii NOT NULL DEFAULT '00',
  UnknownBlock13    CHAR(2)      CHARACTER SET ascii NOT NULL DEFAULT '00',
  Quantity          INT          NOT NULL DEFAULT 1,
  ItemNameID        VARCHAR(99)  CHARACTER SET ascii COLLATE ascii_bin NOT NULL,
  mods              VARCHAR(499) CHARACTER SET ascii NOT NULL DEFAULT '',
  PRIMARY KEY (Name),
  CONSTRAINT sd_item_templates_fixed CHECK (
        GraphicalOptions REGEXP '^[0-9A-Fa-fxX]{4}$'
    AND Color REGEXP '^[0-9A-Fa-fxX]{6}$'
    AND CONCAT(UpgradeComponent, UnknownBlock1, UnknownBlock2, UnknownBlock3, Uniqueness,
               UnknownBlock4, Rarity, UnknownBlock5, UnknownBlock6, UnknownBlock7,
               UnknownBlock8, UnknownBlock9, UnknownBlock10, UnknownBlock11, UnknownBlock12,
               UnknownBlock13) REGEXP '^[0-9A-Fa-fxX]{32}$')
) ENGINE=InnoDB;

-- Head .. Feet: template strings, Name or Name(param,param,...). AdditionalMods is
-- appended to each piece's template mods.
CREATE TABLE sd_armor_sets (
  Name            VARCHAR(254) CHARACTER SET ascii COLLATE ascii_bin NOT NULL,
  Profession      INT          NOT NULL,
  Head            VARCHAR(254) CHARACTER SET ascii NOT NULL,
  Chest           VARCHAR(254) CHARACTER SET ascii NOT NULL,
  Arms            VARCHAR(254) CHARACTER SET ascii NOT NULL,
  Legs            VARCHAR(254) CHARACTER SET ascii NOT NULL,
  Feet            VARCHAR(254) CHARACTER SET ascii NOT NULL,
  AdditionalMods  VARCHAR(254) CHARACTER SET ascii NOT NULL DEFAULT '',
  PRIMARY KEY (Name, Profession)
) ENGINE=InnoDB;

-- ---------------------------------------------------------------------------------------
-- Zones
-- ---------------------------------------------------------------------------------------

-- Only zones with a mapID above 0 are loaded; a row with mapID 0 is a zone not yet ready.
CREATE TABLE sd_zone_ids (
  zoneID    SMALLINT UNSIGNED NOT NULL,
  zoneName  VARCHAR(101)      NOT NULL,
  mapID     INT               NOT NULL DEFAULT 0,
  spawnX    FLOAT             NOT NULL DEFAULT 0,
  spawnY    FLOAT             NOT NULL DEFAULT 0,
  PRIMARY KEY (zoneID)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- ---------------------------------------------------------------------------------------
-- Commands and administration
-- ---------------------------------------------------------------------------------------

-- Command words separated by commas and/or spaces. An AllowedCommands list whose first
-- word is exactly "all" allows every restricted command except those in
-- DisallowedCommands; otherwise only the listed words are allowed and DisallowedCommands
-- is not consulted. Group 0 may use no restricted command and group 100 every one, with or
-- without a row.
CREATE TABLE group_permissions (
  GroupID             TINYINT UNSIGNED NOT NULL,
  GroupName           VARCHAR(50)      NOT NULL,
  AllowedCommands     VARCHAR(2000)    NOT NULL DEFAULT '',
  DisallowedCommands  VARCHAR(2000)    NOT NULL DEFAULT '',
  PRIMARY KEY (GroupID)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Operator actions: shutdown and restart ("RESTART"), "BAN", "SUSPEND".
CREATE TABLE server_events (
  EventID       INT UNSIGNED  NOT NULL AUTO_INCREMENT,
  EventTime     INT UNSIGNED  NOT NULL COMMENT 'seconds since 1970-01-01 UTC',
  AuthorizedBy  INT UNSIGNED  NOT NULL COMMENT 'account id of the operator',
  ServerName    VARCHAR(64)   NOT NULL,
  Event         VARCHAR(32)   NOT NULL,
  Info          VARCHAR(1000) NOT NULL DEFAULT '',
  PRIMARY KEY (EventID),
  KEY server_events_time (EventTime)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE bug_reports (
  ReportID           INT UNSIGNED  NOT NULL AUTO_INCREMENT,
  Comments           TEXT          NOT NULL,
  ReporterAccountID  INT UNSIGNED  NOT NULL,
  Status             VARCHAR(16)   NOT NULL DEFAULT 'open',
  ReportedAt         TIMESTAMP     NOT NULL DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (ReportID),
  KEY bug_reports_status (Status),
  KEY bug_reports_reporter (ReporterAccountID)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Keys for the account system: 25 characters without separators. KeyStatus 0 = unused.
-- The key is unique: a generated duplicate is refused rather than issued twice.
CREATE TABLE access_keys (
  AccessKey  CHAR(25) CHARACTER SET ascii COLLATE ascii_bin NOT NULL,
  KeyStatus  TINYINT UNSIGNED NOT NULL DEFAULT 0,
  CreatedAt  TIMESTAMP        NOT NULL DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (AccessKey)
) ENGINE=InnoDB;
