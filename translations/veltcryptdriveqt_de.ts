<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE" sourcelanguage="en">
<context>
    <name>EncryptModePage</name>
    <message>
        <source>Encryption Mode</source>
        <translation>Verschlüsselungsmodus</translation>
    </message>
    <message>
        <source>&lt;p&gt;&lt;font size=&quot;+1&quot;&gt;&lt;b&gt;Please select an encryption mode for your VELT drive.&lt;/b&gt;&lt;/font&gt;&lt;/p&gt;</source>
        <translation>&lt;p&gt;&lt;font size=&quot;+1&quot;&gt;&lt;b&gt;Bitte wählen Sie einen Verschlüsselungsmodus für Ihr VELT-Laufwerk.&lt;/b&gt;&lt;/font&gt;&lt;/p&gt;</translation>
    </message>
    <message>
        <source>Triple DES encrypts data in 128-bit blocks and its data transfer speed is up to 10MB/s.</source>
        <translation>Triple DES verschlüsselt Daten in 128-Bit-Blöcken; die Übertragungsrate beträgt bis zu 10&#xa0;MB/s.</translation>
    </message>
    <message>
        <source>Encryption mode:</source>
        <translation>Verschlüsselungsmodus:</translation>
    </message>
    <message>
        <source>DES (normal security, high speed transfer)</source>
        <translation>DES (normale Sicherheit, schnelle Übertragung)</translation>
    </message>
    <message>
        <source>Triple DES (high security, slower transfer)</source>
        <translation>Triple DES (hohe Sicherheit, langsamere Übertragung)</translation>
    </message>
    <message>
        <source>&lt;p&gt;DES encrypts data in 64-bit blocks and its data transfer speed is up to 25-27 MB/s.&lt;/p&gt;
&lt;p&gt;Triple DES encrypts data in 128-bit blocks and its data transfer speed is up to 20-21 MB/s.&lt;/p&gt;
&lt;p&gt;For more information, please refer to the user&apos;s manual.&lt;/p&gt;</source>
        <translation>&lt;p&gt;DES verschlüsselt Daten in 64-Bit-Blöcken; die Übertragungsrate beträgt bis zu 25–27&#xa0;MB/s.&lt;/p&gt;
&lt;p&gt;Triple DES verschlüsselt Daten in 128-Bit-Blöcken; die Übertragungsrate beträgt bis zu 20–21&#xa0;MB/s.&lt;/p&gt;
&lt;p&gt;Weitere Informationen finden Sie im Benutzerhandbuch.&lt;/p&gt;</translation>
    </message>
</context>
<context>
    <name>FingerPrintRegistration</name>
    <message>
        <source>Fingerprint registration</source>
        <translation>Fingerabdruck registrieren</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Retry</source>
        <translation>Wiederholen</translation>
    </message>
    <message>
        <source>Please swipe your finger over the sensor.</source>
        <translation>Bitte ziehen Sie Ihren Finger über den Sensor.</translation>
    </message>
    <message>
        <source>Please swipe your %1 over the sensor.</source>
        <translation>Bitte ziehen Sie Ihren %1 über den Sensor.</translation>
    </message>
    <message>
        <source>Vorda VELT drive</source>
        <translation>Vorda VELT-Laufwerk</translation>
    </message>
    <message>
        <source>The VELT sensor memory is full.</source>
        <translation>Der Speicher des VELT-Sensors ist voll.</translation>
    </message>
    <message>
        <source>You have to remove a fingerprint before registering a new one.</source>
        <translation>Sie müssen einen Fingerabdruck entfernen, bevor Sie einen neuen registrieren können.</translation>
    </message>
    <message>
        <source>Fingerprint registration timed out.&lt;br&gt;Please retry.</source>
        <translation>Die Zeit für die Registrierung des Fingerabdrucks ist abgelaufen.&lt;br&gt;Bitte versuchen Sie es erneut.</translation>
    </message>
    <message>
        <source>The three fingerprint images differ too much. You have to use the same finger the three times.&lt;br&gt;Please retry.</source>
        <translation>Die drei Fingerabdruckbilder weichen zu stark voneinander ab. Sie müssen alle drei Male denselben Finger verwenden.&lt;br&gt;Bitte versuchen Sie es erneut.</translation>
    </message>
    <message>
        <source>This fingerprint was already registered on the VELT.&lt;br&gt;Please choose another finger.</source>
        <translation>Dieser Fingerabdruck ist bereits auf dem VELT registriert.&lt;br&gt;Bitte wählen Sie einen anderen Finger.</translation>
    </message>
    <message>
        <source>The VELT sensor memory is full, the fingerprint could not be registered.&lt;br&gt;You have to remove a fingerprint before registering a new one.</source>
        <translation>Der Speicher des VELT-Sensors ist voll, der Fingerabdruck konnte nicht registriert werden.&lt;br&gt;Sie müssen einen Fingerabdruck entfernen, bevor Sie einen neuen registrieren können.</translation>
    </message>
    <message>
        <source>&lt;b&gt;Fingerprint analyzis failed.&lt;/b&gt;&lt;br&gt;</source>
        <translation>&lt;b&gt;Die Analyse des Fingerabdrucks ist fehlgeschlagen.&lt;/b&gt;&lt;br&gt;</translation>
    </message>
    <message>
        <source>The VELT sensor memory is full. You have to remove a fingerprint before registering a new one.</source>
        <translation>Der Speicher des VELT-Sensors ist voll. Sie müssen einen Fingerabdruck entfernen, bevor Sie einen neuen registrieren können.</translation>
    </message>
</context>
<context>
    <name>FormatWorkerThread</name>
    <message>
        <source>The system returned the following error: %1</source>
        <translation>Das System meldete folgenden Fehler: %1</translation>
    </message>
    <message>
        <source>The drive may now expect the new pass phrase. Keep the pass phrase sheet: if this tool asks for the pass phrase when it starts again, enter the new one.</source>
        <translation>Das Laufwerk erwartet möglicherweise bereits die neue Passphrase. Bewahren Sie das Blatt mit der Passphrase auf: Wenn dieses Programm beim nächsten Start nach der Passphrase fragt, geben Sie die neue ein.</translation>
    </message>
</context>
<context>
    <name>FormattingPage</name>
    <message>
        <source>Setting the encryption method and pass phrase...</source>
        <translation>Verschlüsselungsverfahren und Passphrase werden eingestellt&#xa0;…</translation>
    </message>
    <message>
        <source>Waiting for disk...</source>
        <translation>Warten auf den Datenträger&#xa0;…</translation>
    </message>
    <message>
        <source>Formatting the VELT...</source>
        <translation>Das VELT-Laufwerk wird formatiert&#xa0;…</translation>
    </message>
    <message>
        <source>Initialization complete</source>
        <translation>Initialisierung abgeschlossen</translation>
    </message>
    <message>
        <source>Disk initialization failed.</source>
        <translation>Die Initialisierung des Datenträgers ist fehlgeschlagen.</translation>
    </message>
    <message>
        <source>Initialization</source>
        <translation>Initialisierung</translation>
    </message>
    <message>
        <source>&lt;p align=&quot;center&quot;&gt;&lt;font size=&quot;+1&quot;&gt;&lt;b&gt;Initializing... please wait.&lt;/b&gt;&lt;/font&gt;&lt;/p&gt;</source>
        <translation>&lt;p align=&quot;center&quot;&gt;&lt;font size=&quot;+1&quot;&gt;&lt;b&gt;Initialisierung läuft&#xa0;… Bitte warten.&lt;/b&gt;&lt;/font&gt;&lt;/p&gt;</translation>
    </message>
    <message>
        <source>&lt;p&gt;Formatting...&lt;/p&gt;</source>
        <translation>&lt;p&gt;Formatierung&#xa0;…&lt;/p&gt;</translation>
    </message>
</context>
<context>
    <name>InitializationPage</name>
    <message>
        <source>Initialization</source>
        <translation>Initialisierung</translation>
    </message>
    <message>
        <source>&lt;p&gt;&lt;font size=&quot;+1&quot;&gt;&lt;b&gt;Press the &quot;Next&quot; button to finalize the installation of your Vorda VELT drive.&lt;/b&gt;&lt;/font&gt;&lt;/p&gt;
&lt;p&gt;If you want to check your configuration parameters, press the &quot;Previous&quot; button.&lt;/p&gt;</source>
        <translation>&lt;p&gt;&lt;font size=&quot;+1&quot;&gt;&lt;b&gt;Klicken Sie auf „Weiter“, um die Installation Ihres Vorda VELT-Laufwerks abzuschließen.&lt;/b&gt;&lt;/font&gt;&lt;/p&gt;
&lt;p&gt;Wenn Sie Ihre Konfigurationseinstellungen überprüfen möchten, klicken Sie auf „Zurück“.&lt;/p&gt;</translation>
    </message>
</context>
<context>
    <name>IntroductionPage</name>
    <message>
        <source>Introduction</source>
        <translation>Einführung</translation>
    </message>
    <message>
        <source>&lt;p align=&quot;center&quot;&gt;&lt;font size=&quot;+1&quot;&gt;&lt;b&gt;Welcome&lt;br&gt;&lt;/b&gt;&lt;/font&gt;&lt;/p&gt;
This assistant will help you configure your VELT drive and create your user profile.</source>
        <translation>&lt;p align=&quot;center&quot;&gt;&lt;font size=&quot;+1&quot;&gt;&lt;b&gt;Willkommen&lt;br&gt;&lt;/b&gt;&lt;/font&gt;&lt;/p&gt;
Dieser Assistent hilft Ihnen, Ihr VELT-Laufwerk zu konfigurieren und Ihr Benutzerprofil anzulegen.</translation>
    </message>
</context>
<context>
    <name>LicencePage</name>
    <message>
        <source>Licence Agreement</source>
        <translation>Lizenzvertrag</translation>
    </message>
    <message>
        <source>Please read the license agreement carefully.
If you agree to the terms of the license agreement, click on the &quot;I Agree&quot; button to continue.
If you do not agree, the program will not continue.

LIMITED WARRANTY
Vorda warrants the VELT drive against defects in material and workmanship under normal use for the period stated on the warranty certificate. During that period Vorda will, at its option, repair or replace a drive that proves defective.
This warranty is void if:
1. the drive has been used or stored in abnormal conditions;
2. the drive has been repaired or altered by anyone not authorised in writing by Vorda;
3. the drive has suffered abuse, neglect, lightning, an electrical fault, improper packaging or an accident;
4. the drive has been installed improperly;
5. the serial number of the drive has been defaced or removed;
6. a replacement part has been broken;
7. the tamper seal on the casing has been broken.

LIMITS OF LIABILITY
Vorda and its suppliers accept no liability for any loss of data stored on the drive, nor for any problem caused by such a loss.
Vorda and its suppliers are not liable for any direct, special, incidental or consequential damages arising from the use of, or the inability to use, the drive or this software.
Any loss, corruption or destruction of data is the sole responsibility of the user. Keep copies of your data.
In no case shall anyone be entitled to more than the purchase price of the drive.</source>
        <translation>Bitte lesen Sie den Lizenzvertrag sorgfältig durch.
Wenn Sie den Bedingungen des Lizenzvertrags zustimmen, wählen Sie „Ich stimme zu“, um fortzufahren.
Wenn Sie nicht zustimmen, wird das Programm nicht fortgesetzt.

BESCHRÄNKTE GARANTIE
Vorda garantiert, dass das VELT-Laufwerk bei normalem Gebrauch während des auf dem Garantieschein angegebenen Zeitraums frei von Material- und Verarbeitungsfehlern ist. Erweist sich ein Laufwerk in diesem Zeitraum als fehlerhaft, wird Vorda es nach eigener Wahl reparieren oder ersetzen.
Diese Garantie erlischt, wenn:
1. das Laufwerk unter ungewöhnlichen Bedingungen benutzt oder gelagert wurde;
2. das Laufwerk von jemandem repariert oder verändert wurde, der dazu nicht schriftlich von Vorda ermächtigt war;
3. das Laufwerk durch Missbrauch, Vernachlässigung, Blitzschlag, einen elektrischen Fehler, unsachgemäße Verpackung oder einen Unfall Schaden genommen hat;
4. das Laufwerk unsachgemäß eingebaut wurde;
5. die Seriennummer des Laufwerks unkenntlich gemacht oder entfernt wurde;
6. ein Ersatzteil zerbrochen ist;
7. das Sicherheitssiegel am Gehäuse aufgebrochen wurde.

HAFTUNGSBESCHRÄNKUNG
Vorda und seine Lieferanten übernehmen keine Haftung für den Verlust von Daten, die auf dem Laufwerk gespeichert sind, und ebenso wenig für Probleme, die durch einen solchen Verlust entstehen.
Vorda und seine Lieferanten haften nicht für unmittelbare, besondere, beiläufig entstandene oder Folgeschäden, die aus der Benutzung oder der Unmöglichkeit der Benutzung des Laufwerks oder dieser Software entstehen.
Für jeden Verlust, jede Beschädigung und jede Vernichtung von Daten ist allein der Benutzer verantwortlich. Bewahren Sie Kopien Ihrer Daten auf.
In keinem Fall hat jemand Anspruch auf mehr als den Kaufpreis des Laufwerks.</translation>
    </message>
    <message>
        <source>I disagree</source>
        <translation>Ich stimme nicht zu</translation>
    </message>
    <message>
        <source>I agree</source>
        <translation>Ich stimme zu</translation>
    </message>
</context>
<context>
    <name>PassAuthentication</name>
    <message>
        <source>Vorda VELT drive</source>
        <translation>Vorda VELT-Laufwerk</translation>
    </message>
    <message>
        <source>&lt;b&gt;Welcome&lt;/b&gt;</source>
        <translation>&lt;b&gt;Willkommen&lt;/b&gt;</translation>
    </message>
    <message>
        <source>-</source>
        <translation>-</translation>
    </message>
    <message>
        <source>Please enter your pass phrase to access the configuration tool.</source>
        <translation>Bitte geben Sie Ihre Passphrase ein, um das Konfigurationsprogramm zu öffnen.</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Configure the VELT</source>
        <translation>VELT konfigurieren</translation>
    </message>
    <message>
        <source>Connecting to the VELT...</source>
        <translation>Verbindung zum VELT-Laufwerk wird hergestellt&#xa0;…</translation>
    </message>
    <message>
        <source>Getting user list...</source>
        <translation>Benutzerliste wird abgerufen&#xa0;…</translation>
    </message>
    <message>
        <source>You entered a wrong pass phrase. Please try again.</source>
        <translation>Sie haben eine falsche Passphrase eingegeben. Bitte versuchen Sie es erneut.</translation>
    </message>
    <message>
        <source>The VELT can only store Western European letters, digits and signs.</source>
        <translation>Das VELT-Laufwerk kann nur westeuropäische Buchstaben, Ziffern und Zeichen speichern.</translation>
    </message>
</context>
<context>
    <name>PassPhrasePage</name>
    <message>
        <source>VELT Pass Phrase</source>
        <translation>VELT-Passphrase</translation>
    </message>
    <message>
        <source>&lt;p&gt;&lt;font size=&quot;+1&quot;&gt;&lt;b&gt;Please enter the Pass Phrase for your VELT drive.&lt;/b&gt;&lt;/font&gt;&lt;/p&gt;</source>
        <translation>&lt;p&gt;&lt;font size=&quot;+1&quot;&gt;&lt;b&gt;Bitte geben Sie die Passphrase für Ihr VELT-Laufwerk ein.&lt;/b&gt;&lt;/font&gt;&lt;/p&gt;</translation>
    </message>
    <message>
        <source>-</source>
        <translation>-</translation>
    </message>
    <message>
        <source>(24 characters)</source>
        <translation>(24 Zeichen)</translation>
    </message>
    <message>
        <source>&lt;p&gt;&lt;font size=&quot;+1&quot;&gt;&lt;b&gt;Please re-enter your Pass Phrase for confirmation&lt;/b&gt;&lt;/font&gt;&lt;/p&gt;</source>
        <translation>&lt;p&gt;&lt;font size=&quot;+1&quot;&gt;&lt;b&gt;Bitte geben Sie Ihre Passphrase zur Bestätigung erneut ein&lt;/b&gt;&lt;/font&gt;&lt;/p&gt;</translation>
    </message>
    <message>
        <source>&lt;p&gt;&lt;font size=&quot;+1&quot;&gt;&lt;b&gt;Your Pass Phrase should be highly confidential.&lt;/b&gt;&lt;/font&gt;&lt;/p&gt;
&lt;p&gt;As an administrator, you should be the only person to know the Pass Phrase. It is highly recommended that you choose a Pass Phrase that you will be able to remember.&lt;/p&gt;</source>
        <translation>&lt;p&gt;&lt;font size=&quot;+1&quot;&gt;&lt;b&gt;Ihre Passphrase muss streng vertraulich bleiben.&lt;/b&gt;&lt;/font&gt;&lt;/p&gt;
&lt;p&gt;Als Administrator sollten Sie die einzige Person sein, die die Passphrase kennt. Wählen Sie unbedingt eine Passphrase, die Sie sich merken können.&lt;/p&gt;</translation>
    </message>
    <message>
        <source>The VELT can only store Western European letters, digits and signs.</source>
        <translation>Das VELT-Laufwerk kann nur westeuropäische Buchstaben, Ziffern und Zeichen speichern.</translation>
    </message>
</context>
<context>
    <name>PassPrintPage</name>
    <message>
        <source>- keep this sheet in a secure place.</source>
        <translation>- Dieses Blatt an einem sicheren Ort aufbewahren.</translation>
    </message>
    <message>
        <source>- learn your pass phrase by heart.</source>
        <translation>- Die Passphrase auswendig lernen.</translation>
    </message>
    <message>
        <source>- do not write it down. Do not pass it on. Beware when typing it on your keyboard.</source>
        <translation>- Nicht aufschreiben, nicht weitergeben. Vorsicht beim Eintippen auf der Tastatur.</translation>
    </message>
    <message>
        <source>The Pass Phrase for your VELT drive with encryption is:</source>
        <translation>Die Passphrase für Ihr VELT-Laufwerk mit Verschlüsselung lautet:</translation>
    </message>
    <message>
        <source>Your pass phrase is unknown to Vorda and Vorda doesn&apos;t need to know it.</source>
        <translation>Vorda kennt Ihre Passphrase nicht und muss sie auch nicht kennen.</translation>
    </message>
    <message>
        <source>A few security rules:</source>
        <translation>Einige Sicherheitsregeln:</translation>
    </message>
    <message>
        <source>VELT and Vorda are trademarks of Vorda. All rights reserved.</source>
        <translation>VELT und Vorda sind Marken von Vorda. Alle Rechte vorbehalten.</translation>
    </message>
    <message>
        <source>VELT Pass Phrase</source>
        <translation>VELT-Passphrase</translation>
    </message>
    <message>
        <source>Print...</source>
        <translation>Drucken&#xa0;…</translation>
    </message>
    <message>
        <source>Click &quot;Print&quot; to print a copy of your Pass Phrase</source>
        <translation>Klicken Sie auf „Drucken“, um eine Kopie Ihrer Passphrase zu drucken</translation>
    </message>
    <message>
        <source>&lt;p&gt;&lt;font size=&quot;+1&quot;&gt;&lt;b&gt;Click on the Print button to make a copy of your Pass Phrase.&lt;/b&gt;&lt;/font&gt;&lt;/p&gt;
&lt;p&gt;If you do not have access to a printer, Vorda recommends that you copy the Pass Phrase on a piece of paper and store that paper in a secure location.&lt;/p&gt;</source>
        <translation>&lt;p&gt;&lt;font size=&quot;+1&quot;&gt;&lt;b&gt;Klicken Sie auf „Drucken“, um eine Kopie Ihrer Passphrase anzufertigen.&lt;/b&gt;&lt;/font&gt;&lt;/p&gt;
&lt;p&gt;Wenn Ihnen kein Drucker zur Verfügung steht, empfiehlt Vorda, die Passphrase auf ein Blatt Papier zu schreiben und dieses an einem sicheren Ort aufzubewahren.&lt;/p&gt;</translation>
    </message>
    <message>
        <source>&lt;p&gt;&lt;font size=&quot;+1&quot;&gt;&lt;b&gt;The Pass Phrase is the sole responsibility of the end-user.&lt;/b&gt;&lt;/font&gt;&lt;/p&gt;
&lt;p&gt;Vorda is not liable for the restitution of the data in case the Pass Phrase is forgotten or lost.&lt;/p&gt;</source>
        <translation>&lt;p&gt;&lt;font size=&quot;+1&quot;&gt;&lt;b&gt;Für die Passphrase ist allein der Endbenutzer verantwortlich.&lt;/b&gt;&lt;/font&gt;&lt;/p&gt;
&lt;p&gt;Vorda haftet nicht für die Wiederherstellung der Daten, falls die Passphrase vergessen wird oder verloren geht.&lt;/p&gt;</translation>
    </message>
    <message>
        <source>Vorda VELT drive</source>
        <translation>Vorda VELT-Laufwerk</translation>
    </message>
    <message>
        <source>The pass phrase sheet was not printed.</source>
        <translation>Das Blatt mit der Passphrase wurde nicht gedruckt.</translation>
    </message>
    <message>
        <source>The printer could not be opened. Please check the printer or the file name and print again.</source>
        <translation>Der Drucker konnte nicht geöffnet werden. Bitte prüfen Sie den Drucker oder den Dateinamen und drucken Sie erneut.</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>Vorda VELT drive</source>
        <translation>Vorda VELT-Laufwerk</translation>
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
        <translation>An diesen Computer sind mehrere Vorda VELT-Laufwerke angeschlossen.</translation>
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
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Yes</source>
        <translation>Ja</translation>
    </message>
    <message>
        <source>No</source>
        <translation>Nein</translation>
    </message>
    <message>
        <source>The communication with the Vorda VELT drive has failed for an unknown reason.</source>
        <translation>Die Kommunikation mit dem Vorda VELT-Laufwerk ist aus unbekanntem Grund fehlgeschlagen.</translation>
    </message>
    <message>
        <source>Please quit this application, unplug and replug the Vorda VELT drive.</source>
        <translation>Bitte beenden Sie diese Anwendung, trennen Sie das Vorda VELT-Laufwerk und schließen Sie es wieder an.</translation>
    </message>
    <message>
        <source>The drive may now expect the factory pass phrase. If this tool asks for the pass phrase when it starts again, enter the previous one.</source>
        <translation>Das Laufwerk erwartet möglicherweise bereits die werkseitige Passphrase. Wenn dieses Programm beim nächsten Start nach der Passphrase fragt, geben Sie die bisherige ein.</translation>
    </message>
    <message>
        <source>The Vorda VELT drive no longer responds.</source>
        <translation>Das Vorda VELT-Laufwerk antwortet nicht mehr.</translation>
    </message>
    <message>
        <source>The application cannot make sure that it runs only once.</source>
        <translation>Die Anwendung kann nicht sicherstellen, dass sie nur einmal läuft.</translation>
    </message>
    <message>
        <source>Please check that folder, or log out and in again, then start the application again.</source>
        <translation>Bitte prüfen Sie diesen Ordner oder melden Sie sich ab und wieder an, und starten Sie die Anwendung dann erneut.</translation>
    </message>
    <message>
        <source>No folder is given.</source>
        <translation>Es ist kein Ordner angegeben.</translation>
    </message>
    <message>
        <source>The session&apos;s runtime folder (XDG_RUNTIME_DIR) %1 is not an absolute path.</source>
        <translation>Der Laufzeitordner der Sitzung (XDG_RUNTIME_DIR) %1 ist kein absoluter Pfad.</translation>
    </message>
    <message>
        <source>The session&apos;s runtime folder (XDG_RUNTIME_DIR) %1 cannot be used (%2).</source>
        <translation>Der Laufzeitordner der Sitzung (XDG_RUNTIME_DIR) %1 kann nicht benutzt werden (%2).</translation>
    </message>
    <message>
        <source>%1 cannot be created (%2).</source>
        <translation>%1 kann nicht angelegt werden (%2).</translation>
    </message>
    <message>
        <source>%1 does not exist.</source>
        <translation>%1 existiert nicht.</translation>
    </message>
    <message>
        <source>%1 is not a folder but a link or a file.</source>
        <translation>%1 ist kein Ordner, sondern eine Verknüpfung oder eine Datei.</translation>
    </message>
    <message>
        <source>%1 cannot be opened (%2).</source>
        <translation>%1 kann nicht geöffnet werden (%2).</translation>
    </message>
    <message>
        <source>%1 cannot be examined (%2).</source>
        <translation>%1 kann nicht geprüft werden (%2).</translation>
    </message>
    <message>
        <source>%1 is not a folder.</source>
        <translation>%1 ist kein Ordner.</translation>
    </message>
    <message>
        <source>%1 belongs to another user (user id %2).</source>
        <translation>%1 gehört einem anderen Benutzer (Benutzerkennung %2).</translation>
    </message>
    <message>
        <source>%1 is open to other users (mode %2; 0700 is needed).</source>
        <translation>%1 steht anderen Benutzern offen (Modus %2; nötig ist 0700).</translation>
    </message>
    <message>
        <source>%1 is open to other users (mode %2; neither group nor others may write into it).</source>
        <translation>%1 steht anderen Benutzern offen (Modus %2; weder Gruppe noch andere dürfen hineinschreiben).</translation>
    </message>
    <message>
        <source>%1 cannot be used (%2).</source>
        <translation>%1 kann nicht benutzt werden (%2).</translation>
    </message>
    <message>
        <source>%1 cannot be locked (%2).</source>
        <translation>%1 kann nicht gesperrt werden (%2).</translation>
    </message>
    <message>
        <source>The emulated drives were not looked for.</source>
        <translation>Nach emulierten Laufwerken wurde nicht gesucht.</translation>
    </message>
    <message>
        <source>%1 has a . or .. part; a plain path is needed.</source>
        <translation>%1 enthält einen Teil „.“ oder „..“; nötig ist ein einfacher Pfad.</translation>
    </message>
    <message>
        <source>%1 is a link, not followed.</source>
        <translation>%1 ist eine Verknüpfung; ihr wird nicht gefolgt.</translation>
    </message>
    <message>
        <source>%1 is not a regular file.</source>
        <translation>%1 ist keine gewöhnliche Datei.</translation>
    </message>
    <message>
        <source>%1 belongs to another user.</source>
        <translation>%1 gehört einem anderen Benutzer.</translation>
    </message>
    <message>
        <source>%1 has a second name (a hard link).</source>
        <translation>%1 hat einen zweiten Namen (eine harte Verknüpfung).</translation>
    </message>
</context>
<context>
    <name>UserEdition</name>
    <message>
        <source>Vorda VELT drive - User information</source>
        <translation>Vorda VELT-Laufwerk – Benutzerinformationen</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
</context>
<context>
    <name>UserFingersPage</name>
    <message>
        <source>Fingerprints registration</source>
        <translation>Registrierung der Fingerabdrücke</translation>
    </message>
    <message>
        <source>&lt;font size=&quot;+1&quot;&gt;&lt;b&gt;Select a finger to register your fingerprint.&lt;/b&gt;&lt;/font&gt;&lt;br&gt;
&lt;br&gt;
You have to register at least two different fingerprints for each user.</source>
        <translation>&lt;font size=&quot;+1&quot;&gt;&lt;b&gt;Wählen Sie einen Finger, um Ihren Fingerabdruck zu registrieren.&lt;/b&gt;&lt;/font&gt;&lt;br&gt;
&lt;br&gt;
Für jeden Benutzer müssen mindestens zwei verschiedene Fingerabdrücke registriert werden.</translation>
    </message>
    <message>
        <source>Remove this fingerprint...</source>
        <translation>Diesen Fingerabdruck entfernen&#xa0;…</translation>
    </message>
    <message>
        <source>&lt;p&gt;To remove an existing fingerprint, click on the corresponding finger.&lt;/p&gt;</source>
        <translation>&lt;p&gt;Um einen vorhandenen Fingerabdruck zu entfernen, klicken Sie auf den entsprechenden Finger.&lt;/p&gt;</translation>
    </message>
    <message>
        <source>&lt;p&gt;&lt;font size=&quot;+1&quot;&gt;&lt;b&gt;Click on an unregistered finger to enroll a new fingerprint.&lt;/b&gt;&lt;/font&gt;&lt;/p&gt;
&lt;p&gt;To remove an existing fingerprint, click on the corresponding finger.&lt;/p&gt;</source>
        <translation>&lt;p&gt;&lt;font size=&quot;+1&quot;&gt;&lt;b&gt;Klicken Sie auf einen nicht registrierten Finger, um einen neuen Fingerabdruck aufzunehmen.&lt;/b&gt;&lt;/font&gt;&lt;/p&gt;
&lt;p&gt;Um einen vorhandenen Fingerabdruck zu entfernen, klicken Sie auf den entsprechenden Finger.&lt;/p&gt;</translation>
    </message>
    <message>
        <source>&lt;p&gt;&lt;font size=&quot;+1&quot;&gt;&lt;b&gt;Click &quot;Finish&quot; to register this user on the VELT.&lt;/b&gt;&lt;/font&gt;&lt;/p&gt;</source>
        <translation>&lt;p&gt;&lt;font size=&quot;+1&quot;&gt;&lt;b&gt;Klicken Sie auf „Fertigstellen“, um diesen Benutzer auf dem VELT zu registrieren.&lt;/b&gt;&lt;/font&gt;&lt;/p&gt;</translation>
    </message>
    <message>
        <source>&lt;p&gt;&lt;font size=&quot;+1&quot;&gt;&lt;b&gt;Click on a finger to register your fingerprint.&lt;/b&gt;&lt;/font&gt;&lt;/p&gt;
&lt;p&gt;You have to register at least two different fingerprints for each user.&lt;/p&gt;</source>
        <translation>&lt;p&gt;&lt;font size=&quot;+1&quot;&gt;&lt;b&gt;Klicken Sie auf einen Finger, um Ihren Fingerabdruck zu registrieren.&lt;/b&gt;&lt;/font&gt;&lt;/p&gt;
&lt;p&gt;Für jeden Benutzer müssen mindestens zwei verschiedene Fingerabdrücke registriert werden.&lt;/p&gt;</translation>
    </message>
    <message>
        <source>&lt;p&gt;&lt;font size=&quot;+1&quot;&gt;&lt;b&gt;Click on another finger to register your fingerprint.&lt;/b&gt;&lt;/font&gt;&lt;/p&gt;
&lt;p&gt;You have to register at least two different fingerprints for each user.&lt;/p&gt;</source>
        <translation>&lt;p&gt;&lt;font size=&quot;+1&quot;&gt;&lt;b&gt;Klicken Sie auf einen weiteren Finger, um Ihren Fingerabdruck zu registrieren.&lt;/b&gt;&lt;/font&gt;&lt;/p&gt;
&lt;p&gt;Für jeden Benutzer müssen mindestens zwei verschiedene Fingerabdrücke registriert werden.&lt;/p&gt;</translation>
    </message>
    <message>
        <source>&lt;p&gt;&lt;font size=&quot;+1&quot;&gt;&lt;b&gt;Click &quot;Finish&quot; to register this user on the VELT, or select another finger.&lt;/b&gt;&lt;/font&gt;&lt;/p&gt;</source>
        <translation>&lt;p&gt;&lt;font size=&quot;+1&quot;&gt;&lt;b&gt;Klicken Sie auf „Fertigstellen“, um diesen Benutzer auf dem VELT zu registrieren, oder wählen Sie einen weiteren Finger.&lt;/b&gt;&lt;/font&gt;&lt;/p&gt;</translation>
    </message>
    <message>
        <source>Are you sure you want to remove the fingerprint for your %1 from the VELT Device?</source>
        <translation>Möchten Sie den Fingerabdruck für Ihren %1 wirklich vom VELT-Gerät entfernen?</translation>
    </message>
    <message>
        <source>Vorda VELT drive</source>
        <translation>Vorda VELT-Laufwerk</translation>
    </message>
    <message>
        <source>This can not be cancelled.</source>
        <translation>Dies kann nicht rückgängig gemacht werden.</translation>
    </message>
</context>
<context>
    <name>UserInfoPage</name>
    <message>
        <source>User Information</source>
        <translation>Benutzerinformationen</translation>
    </message>
    <message>
        <source>User name:</source>
        <translation>Benutzername:</translation>
    </message>
    <message>
        <source>Permissions:</source>
        <translation>Berechtigungen:</translation>
    </message>
    <message>
        <source>Read and write</source>
        <translation>Lesen und schreiben</translation>
    </message>
    <message>
        <source>Read only</source>
        <translation>Nur lesen</translation>
    </message>
    <message>
        <source>&lt;p&gt;&lt;font size=&quot;+1&quot;&gt;&lt;b&gt;Please enter a name for the new user and set his permissions.&lt;/b&gt;&lt;/font&gt;&lt;/p&gt;
&lt;p&gt;For more informations about permissions and VELT administration, please refer to the manual.&lt;/p&gt;</source>
        <translation>&lt;p&gt;&lt;font size=&quot;+1&quot;&gt;&lt;b&gt;Bitte geben Sie einen Namen für den neuen Benutzer ein und legen Sie seine Berechtigungen fest.&lt;/b&gt;&lt;/font&gt;&lt;/p&gt;
&lt;p&gt;Weitere Informationen zu Berechtigungen und zur VELT-Verwaltung finden Sie im Handbuch.&lt;/p&gt;</translation>
    </message>
    <message>
        <source>Vorda VELT drive</source>
        <translation>Vorda VELT-Laufwerk</translation>
    </message>
    <message>
        <source>Another user already uses this name.</source>
        <translation>Dieser Name wird bereits von einem anderen Benutzer verwendet.</translation>
    </message>
    <message>
        <source>Please choose another name.</source>
        <translation>Bitte wählen Sie einen anderen Namen.</translation>
    </message>
    <message>
        <source>The VELT can only store Western European letters, digits and signs.</source>
        <translation>Das VELT-Laufwerk kann nur westeuropäische Buchstaben, Ziffern und Zeichen speichern.</translation>
    </message>
</context>
<context>
    <name>UsersList</name>
    <message>
        <source>Users registration</source>
        <translation>Benutzerregistrierung</translation>
    </message>
    <message>
        <source>User name</source>
        <translation>Benutzername</translation>
    </message>
    <message>
        <source>Permissions</source>
        <translation>Berechtigungen</translation>
    </message>
    <message>
        <source>Registration date</source>
        <translation>Registrierungsdatum</translation>
    </message>
    <message>
        <source>New user...</source>
        <translation>Neuer Benutzer&#xa0;…</translation>
    </message>
    <message>
        <source>Remove user...</source>
        <translation>Benutzer entfernen&#xa0;…</translation>
    </message>
    <message>
        <source>&lt;p&gt;&lt;font size=&quot;+1&quot;&gt;&lt;b&gt;Click &quot;new user&quot; to register the fingerprints of a new user.&lt;/b&gt;&lt;/font&gt;&lt;/p&gt;
&lt;p&gt;You must create at least one user to access the VELT drive.&lt;/p&gt;</source>
        <translation>&lt;p&gt;&lt;font size=&quot;+1&quot;&gt;&lt;b&gt;Klicken Sie auf „Neuer Benutzer“, um die Fingerabdrücke eines neuen Benutzers zu registrieren.&lt;/b&gt;&lt;/font&gt;&lt;/p&gt;
&lt;p&gt;Sie müssen mindestens einen Benutzer anlegen, um auf das VELT-Laufwerk zugreifen zu können.&lt;/p&gt;</translation>
    </message>
    <message>
        <source>Are you sure you want to remove user %1 ?</source>
        <translation>Möchten Sie den Benutzer „%1“ wirklich entfernen?</translation>
    </message>
    <message>
        <source>Vorda VELT drive</source>
        <translation>Vorda VELT-Laufwerk</translation>
    </message>
</context>
<context>
    <name>VELTCryptTool</name>
    <message>
        <source>Vorda VELT drive</source>
        <translation>Vorda VELT-Laufwerk</translation>
    </message>
    <message>
        <source>Users</source>
        <translation>Benutzer</translation>
    </message>
    <message>
        <source>Advanced</source>
        <translation>Erweitert</translation>
    </message>
    <message>
        <source>&lt;p&gt;&lt;b&gt;Click &quot;Reset the VELT&quot; to change the pass phrase or the encryption mode.&lt;/b&gt;&lt;/p&gt;</source>
        <translation>&lt;p&gt;&lt;b&gt;Klicken Sie auf „VELT zurücksetzen“, um die Passphrase oder den Verschlüsselungsmodus zu ändern.&lt;/b&gt;&lt;/p&gt;</translation>
    </message>
    <message>
        <source>Also remove all the user profiles
and fingerprints data</source>
        <translation>Auch alle Benutzerprofile
und Fingerabdruckdaten entfernen</translation>
    </message>
    <message>
        <source>Check this option to clear the fingerprint sensor memory.&lt;br&gt;All the users profiles will be deleted.</source>
        <translation>Wählen Sie diese Option, um den Speicher des Fingerabdrucksensors zu leeren.&lt;br&gt;Alle Benutzerprofile werden gelöscht.</translation>
    </message>
    <message>
        <source>Reset the VELT...</source>
        <translation>VELT zurücksetzen&#xa0;…</translation>
    </message>
    <message>
        <source>To change the pass phrase or the encryption method, the VELT drive must be reset to its factory settings.</source>
        <translation>Um die Passphrase oder das Verschlüsselungsverfahren zu ändern, muss das VELT-Laufwerk auf die Werkseinstellungen zurückgesetzt werden.</translation>
    </message>
    <message>
        <source>&lt;p&gt;&lt;b&gt;If you reset the drive, all your data will be lost.&lt;br&gt;Be sure to backup any important data before resetting the drive!&lt;/b&gt;&lt;/p&gt;</source>
        <translation>&lt;p&gt;&lt;b&gt;Wenn Sie das Laufwerk zurücksetzen, gehen alle Ihre Daten verloren.&lt;br&gt;Sichern Sie unbedingt alle wichtigen Daten, bevor Sie das Laufwerk zurücksetzen!&lt;/b&gt;&lt;/p&gt;</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>Beenden</translation>
    </message>
    <message>
        <source>Unlock drive</source>
        <translation>Laufwerk entsperren</translation>
    </message>
    <message>
        <source>Are you sure you want to reset the VELT?</source>
        <translation>Möchten Sie das VELT-Laufwerk wirklich zurücksetzen?</translation>
    </message>
    <message>
        <source>This can not be cancelled.</source>
        <translation>Dies kann nicht rückgängig gemacht werden.</translation>
    </message>
</context>
<context>
    <name>VELTInstallWizard</name>
    <message>
        <source>Vorda VELT drive</source>
        <translation>Vorda VELT-Laufwerk</translation>
    </message>
    <message>
        <source>Previous</source>
        <translation>Zurück</translation>
    </message>
    <message>
        <source>Next</source>
        <translation>Weiter</translation>
    </message>
    <message>
        <source>Vorda VELT drive - Initialization assistant</source>
        <translation>Vorda VELT-Laufwerk – Einrichtungsassistent</translation>
    </message>
    <message>
        <source>Vorda VELT drive - New user creation</source>
        <translation>Vorda VELT-Laufwerk – Neuen Benutzer anlegen</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Finish</source>
        <translation>Fertigstellen</translation>
    </message>
    <message>
        <source>Are you sure you want to cancel ?</source>
        <translation>Möchten Sie wirklich abbrechen?</translation>
    </message>
</context>
<context>
    <name>WizardCompletePage</name>
    <message>
        <source>&lt;p align=&quot;center&quot;&gt;&lt;font size=&quot;+1&quot;&gt;&lt;b&gt;Congratulations!&lt;/b&gt;&lt;/font&gt;&lt;/p&gt;Your VELT drive is now ready to use.</source>
        <translation>&lt;p align=&quot;center&quot;&gt;&lt;font size=&quot;+1&quot;&gt;&lt;b&gt;Herzlichen Glückwunsch!&lt;/b&gt;&lt;/font&gt;&lt;/p&gt;Ihr VELT-Laufwerk ist jetzt einsatzbereit.</translation>
    </message>
    <message>
        <source>To access it, click on &quot;My Computer&quot; and then on the &quot;%1&quot; drive.</source>
        <translation>Um darauf zuzugreifen, klicken Sie auf „Arbeitsplatz“ und dann auf das Laufwerk „%1“.</translation>
    </message>
    <message>
        <source>Configuration Complete</source>
        <translation>Konfiguration abgeschlossen</translation>
    </message>
    <message>
        <source>&lt;p align=&quot;center&quot;&gt;&lt;font size=&quot;+1&quot;&gt;&lt;b&gt;Congratulations!&lt;/b&gt;&lt;/font&gt;&lt;/p&gt;
Your VELT drive is now ready to use.</source>
        <translation>&lt;p align=&quot;center&quot;&gt;&lt;font size=&quot;+1&quot;&gt;&lt;b&gt;Herzlichen Glückwunsch!&lt;/b&gt;&lt;/font&gt;&lt;/p&gt;
Ihr VELT-Laufwerk ist jetzt einsatzbereit.</translation>
    </message>
</context>
<context>
    <name>veltdevicetext</name>
    <message>
        <source>Analyzing image...</source>
        <translation>Bild wird analysiert&#xa0;…</translation>
    </message>
    <message>
        <source>No finger detected.&lt;br&gt;Please reswipe your finger.</source>
        <translation>Kein Finger erkannt.&lt;br&gt;Bitte ziehen Sie Ihren Finger erneut über den Sensor.</translation>
    </message>
    <message>
        <source>Finger image is too light.&lt;br&gt;Please center your finger and press harder.</source>
        <translation>Das Fingerbild ist zu hell.&lt;br&gt;Bitte setzen Sie den Finger mittig an und drücken Sie fester.</translation>
    </message>
    <message>
        <source>Finger is too dry.&lt;br&gt;Please reswipe your finger.</source>
        <translation>Der Finger ist zu trocken.&lt;br&gt;Bitte ziehen Sie Ihren Finger erneut über den Sensor.</translation>
    </message>
    <message>
        <source>Finger image is too dark.&lt;br&gt;Please reswipe your finger.</source>
        <translation>Das Fingerbild ist zu dunkel.&lt;br&gt;Bitte ziehen Sie Ihren Finger erneut über den Sensor.</translation>
    </message>
    <message>
        <source>Finger is too high on the sensor.&lt;br&gt;Please reswipe your finger.</source>
        <translation>Der Finger liegt zu hoch auf dem Sensor.&lt;br&gt;Bitte ziehen Sie Ihren Finger erneut über den Sensor.</translation>
    </message>
    <message>
        <source>Finger is too low on the sensor.&lt;br&gt;Please reswipe your finger.</source>
        <translation>Der Finger liegt zu tief auf dem Sensor.&lt;br&gt;Bitte ziehen Sie Ihren Finger erneut über den Sensor.</translation>
    </message>
    <message>
        <source>Finger is too left on the sensor.&lt;br&gt;Please center your finger and press harder.</source>
        <translation>Der Finger liegt zu weit links auf dem Sensor.&lt;br&gt;Bitte setzen Sie den Finger mittig an und drücken Sie fester.</translation>
    </message>
    <message>
        <source>Finger is too right on the sensor.&lt;br&gt;Please center your finger and press harder.</source>
        <translation>Der Finger liegt zu weit rechts auf dem Sensor.&lt;br&gt;Bitte setzen Sie den Finger mittig an und drücken Sie fester.</translation>
    </message>
    <message>
        <source>Finger image is too small.&lt;br&gt;Please swipe the full phalange over the sensor.</source>
        <translation>Das Fingerbild ist zu klein.&lt;br&gt;Bitte ziehen Sie das ganze Fingerglied über den Sensor.</translation>
    </message>
    <message>
        <source>Finger image is unusable.&lt;br&gt;Please reswipe your finger.</source>
        <translation>Das Fingerbild ist unbrauchbar.&lt;br&gt;Bitte ziehen Sie Ihren Finger erneut über den Sensor.</translation>
    </message>
    <message>
        <source>Finger image quality is too low.&lt;br&gt;Please center your finger and press harder.</source>
        <translation>Die Qualität des Fingerbildes ist zu gering.&lt;br&gt;Bitte setzen Sie den Finger mittig an und drücken Sie fester.</translation>
    </message>
    <message>
        <source>Please swipe your %1 over the sensor.</source>
        <translation>Bitte ziehen Sie Ihren %1 über den Sensor.</translation>
    </message>
    <message>
        <source>Please swipe your %1 again.</source>
        <translation>Bitte ziehen Sie Ihren %1 noch einmal über den Sensor.</translation>
    </message>
    <message>
        <source>Please swipe your %1 one last time.</source>
        <translation>Bitte ziehen Sie Ihren %1 ein letztes Mal über den Sensor.</translation>
    </message>
    <message>
        <source>The sensor seems dirty.&lt;br&gt;Please clean it and reswipe your finger.</source>
        <translation>Der Sensor scheint verschmutzt zu sein.&lt;br&gt;Bitte reinigen Sie ihn und ziehen Sie Ihren Finger erneut darüber.</translation>
    </message>
    <message>
        <source>Fingerprint successfully scanned.</source>
        <translation>Fingerabdruck erfolgreich erfasst.</translation>
    </message>
    <message>
        <source>Fingerprint scan failed.</source>
        <translation>Erfassung des Fingerabdrucks fehlgeschlagen.</translation>
    </message>
    <message>
        <source>Swipe was too fast.&lt;br&gt;Please reswipe your finger.</source>
        <translation>Der Finger wurde zu schnell gezogen.&lt;br&gt;Bitte ziehen Sie Ihren Finger erneut über den Sensor.</translation>
    </message>
    <message>
        <source>Swipe was too skewed.&lt;br&gt;Please reswipe your finger.</source>
        <translation>Der Finger wurde zu schräg gezogen.&lt;br&gt;Bitte ziehen Sie Ihren Finger erneut über den Sensor.</translation>
    </message>
    <message>
        <source>Swipe was too short.&lt;br&gt;Please center your finger and press harder.</source>
        <translation>Der Finger wurde über eine zu kurze Strecke gezogen.&lt;br&gt;Bitte setzen Sie den Finger mittig an und drücken Sie fester.</translation>
    </message>
    <message>
        <source>Processing image...</source>
        <translation>Bild wird verarbeitet&#xa0;…</translation>
    </message>
    <message>
        <source>Scanning finger...</source>
        <translation>Finger wird erfasst&#xa0;…</translation>
    </message>
</context>
<context>
    <name>veltusertext</name>
    <message>
        <source>left little finger</source>
        <translatorcomment>Steht immer nach „Ihren“ (Akkusativ), etwa in „Bitte ziehen Sie Ihren %1 über den Sensor.“: daher „linken Daumen“.</translatorcomment>
        <translation>linken kleinen Finger</translation>
    </message>
    <message>
        <source>left ring finger</source>
        <translatorcomment>Steht immer nach „Ihren“ (Akkusativ), etwa in „Bitte ziehen Sie Ihren %1 über den Sensor.“: daher „linken Daumen“.</translatorcomment>
        <translation>linken Ringfinger</translation>
    </message>
    <message>
        <source>left middle finger</source>
        <translatorcomment>Steht immer nach „Ihren“ (Akkusativ), etwa in „Bitte ziehen Sie Ihren %1 über den Sensor.“: daher „linken Daumen“.</translatorcomment>
        <translation>linken Mittelfinger</translation>
    </message>
    <message>
        <source>left index</source>
        <translatorcomment>Steht immer nach „Ihren“ (Akkusativ), etwa in „Bitte ziehen Sie Ihren %1 über den Sensor.“: daher „linken Daumen“.</translatorcomment>
        <translation>linken Zeigefinger</translation>
    </message>
    <message>
        <source>left thumb</source>
        <translatorcomment>Steht immer nach „Ihren“ (Akkusativ), etwa in „Bitte ziehen Sie Ihren %1 über den Sensor.“: daher „linken Daumen“.</translatorcomment>
        <translation>linken Daumen</translation>
    </message>
    <message>
        <source>right thumb</source>
        <translatorcomment>Steht immer nach „Ihren“ (Akkusativ), etwa in „Bitte ziehen Sie Ihren %1 über den Sensor.“: daher „linken Daumen“.</translatorcomment>
        <translation>rechten Daumen</translation>
    </message>
    <message>
        <source>right index</source>
        <translatorcomment>Steht immer nach „Ihren“ (Akkusativ), etwa in „Bitte ziehen Sie Ihren %1 über den Sensor.“: daher „linken Daumen“.</translatorcomment>
        <translation>rechten Zeigefinger</translation>
    </message>
    <message>
        <source>right middle finger</source>
        <translatorcomment>Steht immer nach „Ihren“ (Akkusativ), etwa in „Bitte ziehen Sie Ihren %1 über den Sensor.“: daher „linken Daumen“.</translatorcomment>
        <translation>rechten Mittelfinger</translation>
    </message>
    <message>
        <source>right ring finger</source>
        <translatorcomment>Steht immer nach „Ihren“ (Akkusativ), etwa in „Bitte ziehen Sie Ihren %1 über den Sensor.“: daher „linken Daumen“.</translatorcomment>
        <translation>rechten Ringfinger</translation>
    </message>
    <message>
        <source>right little finger</source>
        <translatorcomment>Steht immer nach „Ihren“ (Akkusativ), etwa in „Bitte ziehen Sie Ihren %1 über den Sensor.“: daher „linken Daumen“.</translatorcomment>
        <translation>rechten kleinen Finger</translation>
    </message>
    <message>
        <source>Read only</source>
        <translation>Nur lesen</translation>
    </message>
    <message>
        <source>Read and write</source>
        <translation>Lesen und schreiben</translation>
    </message>
</context>
</TS>
