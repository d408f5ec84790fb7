<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_GB" sourcelanguage="en">
<context>
    <name>QObject</name>
    <message>
        <source>Vorda VELT drive</source>
        <translation>Vorda VELT drive</translation>
    </message>
    <message>
        <source>Your VELT drive is already unlocked.</source>
        <translation>Your VELT drive is already unlocked.</translation>
    </message>
    <message>
        <source>To configure your drive, please unplug and replug it.</source>
        <translation>To configure your drive, please unplug and replug it.</translation>
    </message>
    <message>
        <source>There seem to be no VELT drive connected.</source>
        <translation>There seem to be no VELT drive connected.</translation>
    </message>
    <message>
        <source>Please plug in a VELT drive before using this application.</source>
        <translation>Please plug in a VELT drive before using this application.</translation>
    </message>
    <message>
        <source>Several Vorda VELT drives are connected to this computer.</source>
        <translation>Several Vorda VELT drives are connected to this computer.</translation>
    </message>
    <message>
        <source>In order to use this application, please plug only the VELT drive that you want to configure.</source>
        <translation>In order to use this application, please plug only the VELT drive that you want to configure.</translation>
    </message>
    <message>
        <source>Your VELT drive has been reset.</source>
        <translation>Your VELT drive has been reset.</translation>
    </message>
    <message>
        <source>This application will now quit. You will be prompted for new settings the next time you launch it.</source>
        <translation>This application will now quit. You will be prompted for new settings the next time you launch it.</translation>
    </message>
</context>
<context>
    <name>FormatWorkerThread</name>
    <message>
        <source>The system returned the following error: %1</source>
        <translation>The system returned the following error: %1</translation>
    </message>
</context>
</TS>
