-- Demo ROM database (vortadb.mdb): code fragments for the firmware builder.
-- File contents are stored as bytes (BLOB), written out followed by CR LF.

CREATE TABLE Telecomandi (
  IdTelecomando TEXT COLLATE NOCASE,
  IdIntegrato   INTEGER,
  IdIntegrato1  INTEGER DEFAULT 0,
  Portante      REAL,
  Portante1     INTEGER DEFAULT 0,
  Dati          BLOB,
  Dimensione    REAL,
  IdProdotto    INTEGER
);

CREATE TABLE Integrati (
  IdIntegrato      INTEGER,
  "Nome integrato" TEXT COLLATE NOCASE,
  Dati             BLOB,
  Dimensione       REAL,
  IdProdotto       INTEGER
);

CREATE TABLE Gestione (
  Main                      BLOB,
  Trasmissione              BLOB,
  TrasmissioneAsm           BLOB,
  Puntatori                 BLOB,
  DimensioneMain            REAL,
  DimensioneTrasmissione    REAL,
  DimensioneTrasmissioneAsm REAL,
  IdProdotto                INTEGER
);

CREATE TABLE Compilatori (
  Assembler  BLOB,
  IdProdotto INTEGER
);
