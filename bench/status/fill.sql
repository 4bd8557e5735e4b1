-- An office's history for the status report: 200 branches, 5000 NSUs each in the NF-e ledger
-- (every hundredth still open), 30 days of the eight routines' runs.
SET TERM ^ ;
EXECUTE BLOCK AS
DECLARE b INTEGER = 1;
DECLARE n INTEGER;
DECLARE c INTEGER = 1;
DECLARE r INTEGER;
DECLARE d INTEGER;
DECLARE k INTEGER = 1;
BEGIN
  r = 1;
  WHILE (r <= 8) DO BEGIN
    INSERT INTO TABAGENDAROTINA (CODIGO, CODIGO_ROTINA, HORA, STATUS) VALUES (:r, :r, '10:00', 1);
    r = r + 1;
  END
  WHILE (b <= 200) DO BEGIN
    INSERT INTO TABFILIAL (CODIGOEMPRESA, CODIGO, NOME, CNPJ, UF, NFE_SERIAL_CERTIFICADO)
      VALUES (1, :b, 'FILIAL ' || :b, '112223330' || LPAD(:b, 3, '0') || '81', 'SP', '0A1B');
    n = 1;
    WHILE (n <= 5000) DO BEGIN
      INSERT INTO TABNSU (CODIGO_NSU, NSU, CODIGOEMPRESA, CODIGOFILIAL, STATUSNSU, WEBSERVICE)
        VALUES (:c, LPAD(:n, 15, '0'), 1, :b, IIF(MOD(:n, 100) = 0, 0, 1), 0);
      c = c + 1;
      n = n + 1;
    END
    d = 29;
    WHILE (d >= 0) DO BEGIN
      r = 1;
      WHILE (r <= 8) DO BEGIN
        INSERT INTO TABLISTAROTINAAGENDADA (CODIGO, CODIGO_AGENDAROTINA, DATA, STATUS,
          CODIGOEMPRESA, CODIGOFILIAL, MENSAGEM)
          VALUES (:k, :r, DATEADD(-:d DAY TO CURRENT_TIMESTAMP), IIF(MOD(:k, 7) = 0, 3, 2), 1, :b,
          'Tarefa Concluida');
        k = k + 1;
        r = r + 1;
      END
      d = d - 1;
    END
    b = b + 1;
  END
END^
SET TERM ; ^
COMMIT;
