-- Demo catalogue data file (catc.dat). Columns declared BLOB hold packed text:
-- the Windows-1252 bytes of the text, read only through StrConv(x, 64).
-- The generator fills each table from the .tsv file of the same name.

CREATE TABLE Lingue (
  Lingua TEXT,
  IDL    INTEGER
);

CREATE TABLE Traduzioni (
  Lingua   INTEGER,
  Command  TEXT COLLATE NOCASE,
  FormName TEXT COLLATE NOCASE,
  Frase    TEXT
);

CREATE TABLE Impostazioni (
  IDIMP INTEGER,
  IDIP  INTEGER,
  DATA  TEXT
);

CREATE TABLE Tipo (
  IDT    INTEGER,
  Tipo   TEXT,
  ordine REAL
);

CREATE TABLE Marca1 (
  IDSEC  INTEGER,
  Marca1 BLOB,
  IDM    INTEGER,
  IDASS  INTEGER
);

CREATE TABLE defn (
  IDM                INTEGER,
  IDT                INTEGER,
  Marca              BLOB,
  Modello1           BLOB,
  Modello_SenzaSpazi BLOB,
  Tipo               TEXT,
  Codice_IR          TEXT,
  Codice_Universale  TEXT,
  PROUNO             TEXT,
  Corvin_5x1         TEXT,
  Decoder            TEXT,
  Combi              TEXT,
  Univ_TV            TEXT,
  Brand              TEXT,
  Master             TEXT
);
