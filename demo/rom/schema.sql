-- Demo ROM database (vortadb.mdb): code fragments for the firmware builder.
-- File contents are stored as text, written out followed by CR LF.

CREATE TABLE Telecomandi (
  IdTelecomando TEXT COLLATE NOCASE,
  IdIntegrato   INTEGER,
  IdIntegrato1  INTEGER DEFAULT 0,
  Portante      REAL,
  Portante1     INTEGER DEFAULT 0,
  Dati          TEXT,
  Dimensione    REAL,
  IdProdotto    INTEGER
);

CREATE TABLE Integrati (
  IdIntegrato      INTEGER,
  "Nome integrato" TEXT COLLATE NOCASE,
  Dati             TEXT,
  Dimensione       REAL,
  IdProdotto       INTEGER
);

CREATE TABLE Gestione (
  Main                      TEXT,
  Trasmissione              TEXT,
  TrasmissioneAsm           TEXT,
  Puntatori                 TEXT,
  DimensioneMain            REAL,
  DimensioneTrasmissione    REAL,
  DimensioneTrasmissioneAsm REAL,
  IdProdotto                INTEGER
);

CREATE TABLE Compilatori (
  Assembler  TEXT,
  IdProdotto INTEGER
);
