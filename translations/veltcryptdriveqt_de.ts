<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE" sourcelanguage="en">
<context>
    <name>QObject</name>
    <message>
        <source>Vorda VELT drive</source>
        <translation>Vorda VELT drive</translation>
    </message>
    <message>
        <source>Your VELT drive is already unlocked.</source>
        <translation>Ihr VELT-Laufwerk ist bereits entsperrt.</translation>
    </message>
    <message>
        <source>To configure your drive, please unplug and replug it.</source>
        <translation>Um Ihr Laufwerk zu konfigurieren, trennen Sie es bitte und schließen Sie es erneut an.</translation>
    </message>
    <message>
        <source>There seem to be no VELT drive connected.</source>
        <translation>Es scheint kein VELT-Laufwerk angeschlossen zu sein.</translation>
    </message>
    <message>
        <source>Please plug in a VELT drive before using this application.</source>
        <translation>Bitte schließen Sie ein VELT-Laufwerk an, bevor Sie diese Anwendung benutzen.</translation>
    </message>
    <message>
        <source>Several Vorda VELT drives are connected to this computer.</source>
        <translation>Mehrere Vorda VELT-Laufwerke sind an diesen Computer angeschlossen.</translation>
    </message>
    <message>
        <source>In order to use this application, please plug only the VELT drive that you want to configure.</source>
        <translation>Um diese Anwendung zu benutzen, schließen Sie bitte nur das VELT-Laufwerk an, das Sie konfigurieren möchten.</translation>
    </message>
    <message>
        <source>Your VELT drive has been reset.</source>
        <translation>Ihr VELT-Laufwerk wurde zurückgesetzt.</translation>
    </message>
    <message>
        <source>This application will now quit. You will be prompted for new settings the next time you launch it.</source>
        <translation>Diese Anwendung wird jetzt beendet. Beim nächsten Start werden Sie nach neuen Einstellungen gefragt.</translation>
    </message>
</context>
<context>
    <name>FormatWorkerThread</name>
    <message>
        <source>The system returned the following error: %1</source>
        <translation>Das System meldete folgenden Fehler: %1</translation>
    </message>
</context>
</TS>
