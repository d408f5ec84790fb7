<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="en">
<context>
    <name>EncryptModePage</name>
    <message>
        <source>Encryption Mode</source>
        <translation>Encryption Mode</translation>
    </message>
    <message>
        <source>&lt;p&gt;&lt;font size=&quot;+1&quot;&gt;&lt;b&gt;Please select an encryption mode for your VELT drive.&lt;/b&gt;&lt;/font&gt;&lt;/p&gt;</source>
        <translation>&lt;p&gt;&lt;font size=&quot;+1&quot;&gt;&lt;b&gt;Please select an encryption mode for your VELT drive.&lt;/b&gt;&lt;/font&gt;&lt;/p&gt;</translation>
    </message>
    <message>
        <source>Triple DES encrypts data in 128-bit blocks and its data transfer speed is up to 10MB/s.</source>
        <translation>Triple DES encrypts data in 128-bit blocks and its data transfer speed is up to 10MB/s.</translation>
    </message>
    <message>
        <source>Encryption mode:</source>
        <translation>Encryption mode:</translation>
    </message>
    <message>
        <source>DES (normal security, high speed transfer)</source>
        <translation>DES (normal security, high speed transfer)</translation>
    </message>
    <message>
        <source>Triple DES (high security, slower transfer)</source>
        <translation>Triple DES (high security, slower transfer)</translation>
    </message>
    <message>
        <source>&lt;p&gt;DES encrypts data in 64-bit blocks and its data transfer speed is up to 25-27 MB/s.&lt;/p&gt;
&lt;p&gt;Triple DES encrypts data in 128-bit blocks and its data transfer speed is up to 20-21 MB/s.&lt;/p&gt;
&lt;p&gt;For more information, please refer to the user&apos;s manual.&lt;/p&gt;</source>
        <translation>&lt;p&gt;DES encrypts data in 64-bit blocks and its data transfer speed is up to 25-27 MB/s.&lt;/p&gt;
&lt;p&gt;Triple DES encrypts data in 128-bit blocks and its data transfer speed is up to 20-21 MB/s.&lt;/p&gt;
&lt;p&gt;For more information, please refer to the user&apos;s manual.&lt;/p&gt;</translation>
    </message>
</context>
<context>
    <name>FingerPrintRegistration</name>
    <message>
        <source>Fingerprint registration</source>
        <translation>Fingerprint registration</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Retry</source>
        <translation>Retry</translation>
    </message>
    <message>
        <source>Please swipe your finger over the sensor.</source>
        <translation>Please swipe your finger over the sensor.</translation>
    </message>
    <message>
        <source>Please swipe your %1 over the sensor.</source>
        <translation>Please swipe your %1 over the sensor.</translation>
    </message>
    <message>
        <source>Vorda VELT drive</source>
        <translation>Vorda VELT drive</translation>
    </message>
    <message>
        <source>The VELT sensor memory is full.</source>
        <translation>The VELT sensor memory is full.</translation>
    </message>
    <message>
        <source>You have to remove a fingerprint before registering a new one.</source>
        <translation>You have to remove a fingerprint before registering a new one.</translation>
    </message>
    <message>
        <source>Fingerprint registration timed out.&lt;br&gt;Please retry.</source>
        <translation>Fingerprint registration timed out.&lt;br&gt;Please retry.</translation>
    </message>
    <message>
        <source>The three fingerprint images differ too much. You have to use the same finger the three times.&lt;br&gt;Please retry.</source>
        <translation>The three fingerprint images differ too much. You have to use the same finger the three times.&lt;br&gt;Please retry.</translation>
    </message>
    <message>
        <source>This fingerprint was already registered on the VELT.&lt;br&gt;Please choose another finger.</source>
        <translation>This fingerprint was already registered on the VELT.&lt;br&gt;Please choose another finger.</translation>
    </message>
    <message>
        <source>The VELT sensor memory is full, the fingerprint could not be registered.&lt;br&gt;You have to remove a fingerprint before registering a new one.</source>
        <translation>The VELT sensor memory is full, the fingerprint could not be registered.&lt;br&gt;You have to remove a fingerprint before registering a new one.</translation>
    </message>
    <message>
        <source>&lt;b&gt;Fingerprint analyzis failed.&lt;/b&gt;&lt;br&gt;</source>
        <translation>&lt;b&gt;Fingerprint analyzis failed.&lt;/b&gt;&lt;br&gt;</translation>
    </message>
    <message>
        <source>The VELT sensor memory is full. You have to remove a fingerprint before registering a new one.</source>
        <translation>The VELT sensor memory is full. You have to remove a fingerprint before registering a new one.</translation>
    </message>
</context>
<context>
    <name>FormatWorkerThread</name>
    <message>
        <source>The system returned the following error: %1</source>
        <translation>The system returned the following error: %1</translation>
    </message>
    <message>
        <source>The drive may now expect the new pass phrase. Keep the pass phrase sheet: if this tool asks for the pass phrase when it starts again, enter the new one.</source>
        <translation>The drive may now expect the new pass phrase. Keep the pass phrase sheet: if this tool asks for the pass phrase when it starts again, enter the new one.</translation>
    </message>
</context>
<context>
    <name>FormattingPage</name>
    <message>
        <source>Setting the encryption method and pass phrase...</source>
        <translation>Setting the encryption method and pass phrase...</translation>
    </message>
    <message>
        <source>Waiting for disk...</source>
        <translation>Waiting for disk...</translation>
    </message>
    <message>
        <source>Formatting the VELT...</source>
        <translation>Formatting the VELT...</translation>
    </message>
    <message>
        <source>Initialization complete</source>
        <translation>Initialization complete</translation>
    </message>
    <message>
        <source>Disk initialization failed.</source>
        <translation>Disk initialization failed.</translation>
    </message>
    <message>
        <source>Initialization</source>
        <translation>Initialization</translation>
    </message>
    <message>
        <source>&lt;p align=&quot;center&quot;&gt;&lt;font size=&quot;+1&quot;&gt;&lt;b&gt;Initializing... please wait.&lt;/b&gt;&lt;/font&gt;&lt;/p&gt;</source>
        <translation>&lt;p align=&quot;center&quot;&gt;&lt;font size=&quot;+1&quot;&gt;&lt;b&gt;Initializing... please wait.&lt;/b&gt;&lt;/font&gt;&lt;/p&gt;</translation>
    </message>
    <message>
        <source>&lt;p&gt;Formatting...&lt;/p&gt;</source>
        <translation>&lt;p&gt;Formatting...&lt;/p&gt;</translation>
    </message>
</context>
<context>
    <name>InitializationPage</name>
    <message>
        <source>Initialization</source>
        <translation>Initialization</translation>
    </message>
    <message>
        <source>&lt;p&gt;&lt;font size=&quot;+1&quot;&gt;&lt;b&gt;Press the &quot;Next&quot; button to finalize the installation of your Vorda VELT drive.&lt;/b&gt;&lt;/font&gt;&lt;/p&gt;
&lt;p&gt;If you want to check your configuration parameters, press the &quot;Previous&quot; button.&lt;/p&gt;</source>
        <translation>&lt;p&gt;&lt;font size=&quot;+1&quot;&gt;&lt;b&gt;Press the &quot;Next&quot; button to finalize the installation of your Vorda VELT drive.&lt;/b&gt;&lt;/font&gt;&lt;/p&gt;
&lt;p&gt;If you want to check your configuration parameters, press the &quot;Previous&quot; button.&lt;/p&gt;</translation>
    </message>
</context>
<context>
    <name>IntroductionPage</name>
    <message>
        <source>Introduction</source>
        <translation>Introduction</translation>
    </message>
    <message>
        <source>&lt;p align=&quot;center&quot;&gt;&lt;font size=&quot;+1&quot;&gt;&lt;b&gt;Welcome&lt;br&gt;&lt;/b&gt;&lt;/font&gt;&lt;/p&gt;
This assistant will help you configure your VELT drive and create your user profile.</source>
        <translation>&lt;p align=&quot;center&quot;&gt;&lt;font size=&quot;+1&quot;&gt;&lt;b&gt;Welcome&lt;br&gt;&lt;/b&gt;&lt;/font&gt;&lt;/p&gt;
This assistant will help you configure your VELT drive and create your user profile.</translation>
    </message>
</context>
<context>
    <name>LicencePage</name>
    <message>
        <source>Licence Agreement</source>
        <translation>Licence Agreement</translation>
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
        <translation>Please read the license agreement carefully.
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
In no case shall anyone be entitled to more than the purchase price of the drive.</translation>
    </message>
    <message>
        <source>I disagree</source>
        <translation>I disagree</translation>
    </message>
    <message>
        <source>I agree</source>
        <translation>I agree</translation>
    </message>
</context>
<context>
    <name>PassAuthentication</name>
    <message>
        <source>Vorda VELT drive</source>
        <translation>Vorda VELT drive</translation>
    </message>
    <message>
        <source>&lt;b&gt;Welcome&lt;/b&gt;</source>
        <translation>&lt;b&gt;Welcome&lt;/b&gt;</translation>
    </message>
    <message>
        <source>-</source>
        <translation>-</translation>
    </message>
    <message>
        <source>Please enter your pass phrase to access the configuration tool.</source>
        <translation>Please enter your pass phrase to access the configuration tool.</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Configure the VELT</source>
        <translation>Configure the VELT</translation>
    </message>
    <message>
        <source>Connecting to the VELT...</source>
        <translation>Connecting to the VELT...</translation>
    </message>
    <message>
        <source>Getting user list...</source>
        <translation>Getting user list...</translation>
    </message>
    <message>
        <source>You entered a wrong pass phrase. Please try again.</source>
        <translation>You entered a wrong pass phrase. Please try again.</translation>
    </message>
    <message>
        <source>The VELT can only store Western European letters, digits and signs.</source>
        <translation>The VELT can only store Western European letters, digits and signs.</translation>
    </message>
</context>
<context>
    <name>PassPhrasePage</name>
    <message>
        <source>VELT Pass Phrase</source>
        <translation>VELT Pass Phrase</translation>
    </message>
    <message>
        <source>&lt;p&gt;&lt;font size=&quot;+1&quot;&gt;&lt;b&gt;Please enter the Pass Phrase for your VELT drive.&lt;/b&gt;&lt;/font&gt;&lt;/p&gt;</source>
        <translation>&lt;p&gt;&lt;font size=&quot;+1&quot;&gt;&lt;b&gt;Please enter the Pass Phrase for your VELT drive.&lt;/b&gt;&lt;/font&gt;&lt;/p&gt;</translation>
    </message>
    <message>
        <source>-</source>
        <translation>-</translation>
    </message>
    <message>
        <source>(24 characters)</source>
        <translation>(24 characters)</translation>
    </message>
    <message>
        <source>&lt;p&gt;&lt;font size=&quot;+1&quot;&gt;&lt;b&gt;Please re-enter your Pass Phrase for confirmation&lt;/b&gt;&lt;/font&gt;&lt;/p&gt;</source>
        <translation>&lt;p&gt;&lt;font size=&quot;+1&quot;&gt;&lt;b&gt;Please re-enter your Pass Phrase for confirmation&lt;/b&gt;&lt;/font&gt;&lt;/p&gt;</translation>
    </message>
    <message>
        <source>&lt;p&gt;&lt;font size=&quot;+1&quot;&gt;&lt;b&gt;Your Pass Phrase should be highly confidential.&lt;/b&gt;&lt;/font&gt;&lt;/p&gt;
&lt;p&gt;As an administrator, you should be the only person to know the Pass Phrase. It is highly recommended that you choose a Pass Phrase that you will be able to remember.&lt;/p&gt;</source>
        <translation>&lt;p&gt;&lt;font size=&quot;+1&quot;&gt;&lt;b&gt;Your Pass Phrase should be highly confidential.&lt;/b&gt;&lt;/font&gt;&lt;/p&gt;
&lt;p&gt;As an administrator, you should be the only person to know the Pass Phrase. It is highly recommended that you choose a Pass Phrase that you will be able to remember.&lt;/p&gt;</translation>
    </message>
    <message>
        <source>The VELT can only store Western European letters, digits and signs.</source>
        <translation>The VELT can only store Western European letters, digits and signs.</translation>
    </message>
</context>
<context>
    <name>PassPrintPage</name>
    <message>
        <source>- keep this sheet in a secure place.</source>
        <translation>- keep this sheet in a secure place.</translation>
    </message>
    <message>
        <source>- learn your pass phrase by heart.</source>
        <translation>- learn your pass phrase by heart.</translation>
    </message>
    <message>
        <source>- do not write it down. Do not pass it on. Beware when typing it on your keyboard.</source>
        <translation>- do not write it down. Do not pass it on. Beware when typing it on your keyboard.</translation>
    </message>
    <message>
        <source>The Pass Phrase for your VELT drive with encryption is:</source>
        <translation>The Pass Phrase for your VELT drive with encryption is:</translation>
    </message>
    <message>
        <source>Your pass phrase is unknown to Vorda and Vorda doesn&apos;t need to know it.</source>
        <translation>Your pass phrase is unknown to Vorda and Vorda doesn&apos;t need to know it.</translation>
    </message>
    <message>
        <source>A few security rules:</source>
        <translation>A few security rules:</translation>
    </message>
    <message>
        <source>VELT and Vorda are trademarks of Vorda. All rights reserved.</source>
        <translation>VELT and Vorda are trademarks of Vorda. All rights reserved.</translation>
    </message>
    <message>
        <source>VELT Pass Phrase</source>
        <translation>VELT Pass Phrase</translation>
    </message>
    <message>
        <source>Print...</source>
        <translation>Print...</translation>
    </message>
    <message>
        <source>Click &quot;Print&quot; to print a copy of your Pass Phrase</source>
        <translation>Click &quot;Print&quot; to print a copy of your Pass Phrase</translation>
    </message>
    <message>
        <source>&lt;p&gt;&lt;font size=&quot;+1&quot;&gt;&lt;b&gt;Click on the Print button to make a copy of your Pass Phrase.&lt;/b&gt;&lt;/font&gt;&lt;/p&gt;
&lt;p&gt;If you do not have access to a printer, Vorda recommends that you copy the Pass Phrase on a piece of paper and store that paper in a secure location.&lt;/p&gt;</source>
        <translation>&lt;p&gt;&lt;font size=&quot;+1&quot;&gt;&lt;b&gt;Click on the Print button to make a copy of your Pass Phrase.&lt;/b&gt;&lt;/font&gt;&lt;/p&gt;
&lt;p&gt;If you do not have access to a printer, Vorda recommends that you copy the Pass Phrase on a piece of paper and store that paper in a secure location.&lt;/p&gt;</translation>
    </message>
    <message>
        <source>&lt;p&gt;&lt;font size=&quot;+1&quot;&gt;&lt;b&gt;The Pass Phrase is the sole responsibility of the end-user.&lt;/b&gt;&lt;/font&gt;&lt;/p&gt;
&lt;p&gt;Vorda is not liable for the restitution of the data in case the Pass Phrase is forgotten or lost.&lt;/p&gt;</source>
        <translation>&lt;p&gt;&lt;font size=&quot;+1&quot;&gt;&lt;b&gt;The Pass Phrase is the sole responsibility of the end-user.&lt;/b&gt;&lt;/font&gt;&lt;/p&gt;
&lt;p&gt;Vorda is not liable for the restitution of the data in case the Pass Phrase is forgotten or lost.&lt;/p&gt;</translation>
    </message>
    <message>
        <source>Vorda VELT drive</source>
        <translation>Vorda VELT drive</translation>
    </message>
    <message>
        <source>The pass phrase sheet was not printed.</source>
        <translation>The pass phrase sheet was not printed.</translation>
    </message>
    <message>
        <source>The printer could not be opened. Please check the printer or the file name and print again.</source>
        <translation>The printer could not be opened. Please check the printer or the file name and print again.</translation>
    </message>
</context>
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
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Yes</source>
        <translation>Yes</translation>
    </message>
    <message>
        <source>No</source>
        <translation>No</translation>
    </message>
    <message>
        <source>The communication with the Vorda VELT drive has failed for an unknown reason.</source>
        <translation>The communication with the Vorda VELT drive has failed for an unknown reason.</translation>
    </message>
    <message>
        <source>Please quit this application, unplug and replug the Vorda VELT drive.</source>
        <translation>Please quit this application, unplug and replug the Vorda VELT drive.</translation>
    </message>
    <message>
        <source>The drive may now expect the factory pass phrase. If this tool asks for the pass phrase when it starts again, enter the previous one.</source>
        <translation>The drive may now expect the factory pass phrase. If this tool asks for the pass phrase when it starts again, enter the previous one.</translation>
    </message>
    <message>
        <source>The Vorda VELT drive no longer responds.</source>
        <translation>The Vorda VELT drive no longer responds.</translation>
    </message>
    <message>
        <source>The application cannot make sure that it runs only once.</source>
        <translation>The application cannot make sure that it runs only once.</translation>
    </message>
    <message>
        <source>Please check that folder, or log out and in again, then start the application again.</source>
        <translation>Please check that folder, or log out and in again, then start the application again.</translation>
    </message>
    <message>
        <source>No folder is given.</source>
        <translation>No folder is given.</translation>
    </message>
    <message>
        <source>The session&apos;s runtime folder (XDG_RUNTIME_DIR) %1 is not an absolute path.</source>
        <translation>The session&apos;s runtime folder (XDG_RUNTIME_DIR) %1 is not an absolute path.</translation>
    </message>
    <message>
        <source>The session&apos;s runtime folder (XDG_RUNTIME_DIR) %1 cannot be used (%2).</source>
        <translation>The session&apos;s runtime folder (XDG_RUNTIME_DIR) %1 cannot be used (%2).</translation>
    </message>
    <message>
        <source>%1 cannot be created (%2).</source>
        <translation>%1 cannot be created (%2).</translation>
    </message>
    <message>
        <source>%1 does not exist.</source>
        <translation>%1 does not exist.</translation>
    </message>
    <message>
        <source>%1 is not a folder but a link or a file.</source>
        <translation>%1 is not a folder but a link or a file.</translation>
    </message>
    <message>
        <source>%1 cannot be opened (%2).</source>
        <translation>%1 cannot be opened (%2).</translation>
    </message>
    <message>
        <source>%1 cannot be examined (%2).</source>
        <translation>%1 cannot be examined (%2).</translation>
    </message>
    <message>
        <source>%1 is not a folder.</source>
        <translation>%1 is not a folder.</translation>
    </message>
    <message>
        <source>%1 belongs to another user (user id %2).</source>
        <translation>%1 belongs to another user (user id %2).</translation>
    </message>
    <message>
        <source>%1 is open to other users (mode %2; 0700 is needed).</source>
        <translation>%1 is open to other users (mode %2; 0700 is needed).</translation>
    </message>
    <message>
        <source>%1 is open to other users (mode %2; neither group nor others may write into it).</source>
        <translation>%1 is open to other users (mode %2; neither group nor others may write into it).</translation>
    </message>
    <message>
        <source>%1 cannot be used (%2).</source>
        <translation>%1 cannot be used (%2).</translation>
    </message>
    <message>
        <source>%1 cannot be locked (%2).</source>
        <translation>%1 cannot be locked (%2).</translation>
    </message>
    <message>
        <source>The emulated drives were not looked for.</source>
        <translation>The emulated drives were not looked for.</translation>
    </message>
    <message>
        <source>%1 has a . or .. part; a plain path is needed.</source>
        <translation>%1 has a . or .. part; a plain path is needed.</translation>
    </message>
    <message>
        <source>%1 is a link, not followed.</source>
        <translation>%1 is a link, not followed.</translation>
    </message>
    <message>
        <source>%1 is not a regular file.</source>
        <translation>%1 is not a regular file.</translation>
    </message>
    <message>
        <source>%1 belongs to another user.</source>
        <translation>%1 belongs to another user.</translation>
    </message>
    <message>
        <source>%1 has a second name (a hard link).</source>
        <translation>%1 has a second name (a hard link).</translation>
    </message>
</context>
<context>
    <name>UserEdition</name>
    <message>
        <source>Vorda VELT drive - User information</source>
        <translation>Vorda VELT drive - User information</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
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
        <translation>Fingerprints registration</translation>
    </message>
    <message>
        <source>&lt;font size=&quot;+1&quot;&gt;&lt;b&gt;Select a finger to register your fingerprint.&lt;/b&gt;&lt;/font&gt;&lt;br&gt;
&lt;br&gt;
You have to register at least two different fingerprints for each user.</source>
        <translation>&lt;font size=&quot;+1&quot;&gt;&lt;b&gt;Select a finger to register your fingerprint.&lt;/b&gt;&lt;/font&gt;&lt;br&gt;
&lt;br&gt;
You have to register at least two different fingerprints for each user.</translation>
    </message>
    <message>
        <source>Remove this fingerprint...</source>
        <translation>Remove this fingerprint...</translation>
    </message>
    <message>
        <source>&lt;p&gt;To remove an existing fingerprint, click on the corresponding finger.&lt;/p&gt;</source>
        <translation>&lt;p&gt;To remove an existing fingerprint, click on the corresponding finger.&lt;/p&gt;</translation>
    </message>
    <message>
        <source>&lt;p&gt;&lt;font size=&quot;+1&quot;&gt;&lt;b&gt;Click on an unregistered finger to enroll a new fingerprint.&lt;/b&gt;&lt;/font&gt;&lt;/p&gt;
&lt;p&gt;To remove an existing fingerprint, click on the corresponding finger.&lt;/p&gt;</source>
        <translation>&lt;p&gt;&lt;font size=&quot;+1&quot;&gt;&lt;b&gt;Click on an unregistered finger to enroll a new fingerprint.&lt;/b&gt;&lt;/font&gt;&lt;/p&gt;
&lt;p&gt;To remove an existing fingerprint, click on the corresponding finger.&lt;/p&gt;</translation>
    </message>
    <message>
        <source>&lt;p&gt;&lt;font size=&quot;+1&quot;&gt;&lt;b&gt;Click &quot;Finish&quot; to register this user on the VELT.&lt;/b&gt;&lt;/font&gt;&lt;/p&gt;</source>
        <translation>&lt;p&gt;&lt;font size=&quot;+1&quot;&gt;&lt;b&gt;Click &quot;Finish&quot; to register this user on the VELT.&lt;/b&gt;&lt;/font&gt;&lt;/p&gt;</translation>
    </message>
    <message>
        <source>&lt;p&gt;&lt;font size=&quot;+1&quot;&gt;&lt;b&gt;Click on a finger to register your fingerprint.&lt;/b&gt;&lt;/font&gt;&lt;/p&gt;
&lt;p&gt;You have to register at least two different fingerprints for each user.&lt;/p&gt;</source>
        <translation>&lt;p&gt;&lt;font size=&quot;+1&quot;&gt;&lt;b&gt;Click on a finger to register your fingerprint.&lt;/b&gt;&lt;/font&gt;&lt;/p&gt;
&lt;p&gt;You have to register at least two different fingerprints for each user.&lt;/p&gt;</translation>
    </message>
    <message>
        <source>&lt;p&gt;&lt;font size=&quot;+1&quot;&gt;&lt;b&gt;Click on another finger to register your fingerprint.&lt;/b&gt;&lt;/font&gt;&lt;/p&gt;
&lt;p&gt;You have to register at least two different fingerprints for each user.&lt;/p&gt;</source>
        <translation>&lt;p&gt;&lt;font size=&quot;+1&quot;&gt;&lt;b&gt;Click on another finger to register your fingerprint.&lt;/b&gt;&lt;/font&gt;&lt;/p&gt;
&lt;p&gt;You have to register at least two different fingerprints for each user.&lt;/p&gt;</translation>
    </message>
    <message>
        <source>&lt;p&gt;&lt;font size=&quot;+1&quot;&gt;&lt;b&gt;Click &quot;Finish&quot; to register this user on the VELT, or select another finger.&lt;/b&gt;&lt;/font&gt;&lt;/p&gt;</source>
        <translation>&lt;p&gt;&lt;font size=&quot;+1&quot;&gt;&lt;b&gt;Click &quot;Finish&quot; to register this user on the VELT, or select another finger.&lt;/b&gt;&lt;/font&gt;&lt;/p&gt;</translation>
    </message>
    <message>
        <source>Are you sure you want to remove the fingerprint for your %1 from the VELT Device?</source>
        <translation>Are you sure you want to remove the fingerprint for your %1 from the VELT Device?</translation>
    </message>
    <message>
        <source>Vorda VELT drive</source>
        <translation>Vorda VELT drive</translation>
    </message>
    <message>
        <source>This can not be cancelled.</source>
        <translation>This can not be cancelled.</translation>
    </message>
</context>
<context>
    <name>UserInfoPage</name>
    <message>
        <source>User Information</source>
        <translation>User Information</translation>
    </message>
    <message>
        <source>User name:</source>
        <translation>User name:</translation>
    </message>
    <message>
        <source>Permissions:</source>
        <translation>Permissions:</translation>
    </message>
    <message>
        <source>Read and write</source>
        <translation>Read and write</translation>
    </message>
    <message>
        <source>Read only</source>
        <translation>Read only</translation>
    </message>
    <message>
        <source>&lt;p&gt;&lt;font size=&quot;+1&quot;&gt;&lt;b&gt;Please enter a name for the new user and set his permissions.&lt;/b&gt;&lt;/font&gt;&lt;/p&gt;
&lt;p&gt;For more informations about permissions and VELT administration, please refer to the manual.&lt;/p&gt;</source>
        <translation>&lt;p&gt;&lt;font size=&quot;+1&quot;&gt;&lt;b&gt;Please enter a name for the new user and set his permissions.&lt;/b&gt;&lt;/font&gt;&lt;/p&gt;
&lt;p&gt;For more informations about permissions and VELT administration, please refer to the manual.&lt;/p&gt;</translation>
    </message>
    <message>
        <source>Vorda VELT drive</source>
        <translation>Vorda VELT drive</translation>
    </message>
    <message>
        <source>Another user already uses this name.</source>
        <translation>Another user already uses this name.</translation>
    </message>
    <message>
        <source>Please choose another name.</source>
        <translation>Please choose another name.</translation>
    </message>
    <message>
        <source>The VELT can only store Western European letters, digits and signs.</source>
        <translation>The VELT can only store Western European letters, digits and signs.</translation>
    </message>
</context>
<context>
    <name>UsersList</name>
    <message>
        <source>Users registration</source>
        <translation>Users registration</translation>
    </message>
    <message>
        <source>User name</source>
        <translation>User name</translation>
    </message>
    <message>
        <source>Permissions</source>
        <translation>Permissions</translation>
    </message>
    <message>
        <source>Registration date</source>
        <translation>Registration date</translation>
    </message>
    <message>
        <source>New user...</source>
        <translation>New user...</translation>
    </message>
    <message>
        <source>Remove user...</source>
        <translation>Remove user...</translation>
    </message>
    <message>
        <source>&lt;p&gt;&lt;font size=&quot;+1&quot;&gt;&lt;b&gt;Click &quot;new user&quot; to register the fingerprints of a new user.&lt;/b&gt;&lt;/font&gt;&lt;/p&gt;
&lt;p&gt;You must create at least one user to access the VELT drive.&lt;/p&gt;</source>
        <translation>&lt;p&gt;&lt;font size=&quot;+1&quot;&gt;&lt;b&gt;Click &quot;new user&quot; to register the fingerprints of a new user.&lt;/b&gt;&lt;/font&gt;&lt;/p&gt;
&lt;p&gt;You must create at least one user to access the VELT drive.&lt;/p&gt;</translation>
    </message>
    <message>
        <source>Are you sure you want to remove user %1 ?</source>
        <translation>Are you sure you want to remove user %1 ?</translation>
    </message>
    <message>
        <source>Vorda VELT drive</source>
        <translation>Vorda VELT drive</translation>
    </message>
</context>
<context>
    <name>VELTCryptTool</name>
    <message>
        <source>Vorda VELT drive</source>
        <translation>Vorda VELT drive</translation>
    </message>
    <message>
        <source>Users</source>
        <translation>Users</translation>
    </message>
    <message>
        <source>Advanced</source>
        <translation>Advanced</translation>
    </message>
    <message>
        <source>&lt;p&gt;&lt;b&gt;Click &quot;Reset the VELT&quot; to change the pass phrase or the encryption mode.&lt;/b&gt;&lt;/p&gt;</source>
        <translation>&lt;p&gt;&lt;b&gt;Click &quot;Reset the VELT&quot; to change the pass phrase or the encryption mode.&lt;/b&gt;&lt;/p&gt;</translation>
    </message>
    <message>
        <source>Also remove all the user profiles
and fingerprints data</source>
        <translation>Also remove all the user profiles
and fingerprints data</translation>
    </message>
    <message>
        <source>Check this option to clear the fingerprint sensor memory.&lt;br&gt;All the users profiles will be deleted.</source>
        <translation>Check this option to clear the fingerprint sensor memory.&lt;br&gt;All the users profiles will be deleted.</translation>
    </message>
    <message>
        <source>Reset the VELT...</source>
        <translation>Reset the VELT...</translation>
    </message>
    <message>
        <source>To change the pass phrase or the encryption method, the VELT drive must be reset to its factory settings.</source>
        <translation>To change the pass phrase or the encryption method, the VELT drive must be reset to its factory settings.</translation>
    </message>
    <message>
        <source>&lt;p&gt;&lt;b&gt;If you reset the drive, all your data will be lost.&lt;br&gt;Be sure to backup any important data before resetting the drive!&lt;/b&gt;&lt;/p&gt;</source>
        <translation>&lt;p&gt;&lt;b&gt;If you reset the drive, all your data will be lost.&lt;br&gt;Be sure to backup any important data before resetting the drive!&lt;/b&gt;&lt;/p&gt;</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>Quit</translation>
    </message>
    <message>
        <source>Unlock drive</source>
        <translation>Unlock drive</translation>
    </message>
    <message>
        <source>Are you sure you want to reset the VELT?</source>
        <translation>Are you sure you want to reset the VELT?</translation>
    </message>
    <message>
        <source>This can not be cancelled.</source>
        <translation>This can not be cancelled.</translation>
    </message>
</context>
<context>
    <name>VELTInstallWizard</name>
    <message>
        <source>Vorda VELT drive</source>
        <translation>Vorda VELT drive</translation>
    </message>
    <message>
        <source>Previous</source>
        <translation>Previous</translation>
    </message>
    <message>
        <source>Next</source>
        <translation>Next</translation>
    </message>
    <message>
        <source>Vorda VELT drive - Initialization assistant</source>
        <translation>Vorda VELT drive - Initialization assistant</translation>
    </message>
    <message>
        <source>Vorda VELT drive - New user creation</source>
        <translation>Vorda VELT drive - New user creation</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Finish</source>
        <translation>Finish</translation>
    </message>
    <message>
        <source>Are you sure you want to cancel ?</source>
        <translation>Are you sure you want to cancel ?</translation>
    </message>
</context>
<context>
    <name>WizardCompletePage</name>
    <message>
        <source>&lt;p align=&quot;center&quot;&gt;&lt;font size=&quot;+1&quot;&gt;&lt;b&gt;Congratulations!&lt;/b&gt;&lt;/font&gt;&lt;/p&gt;Your VELT drive is now ready to use.</source>
        <translation>&lt;p align=&quot;center&quot;&gt;&lt;font size=&quot;+1&quot;&gt;&lt;b&gt;Congratulations!&lt;/b&gt;&lt;/font&gt;&lt;/p&gt;Your VELT drive is now ready to use.</translation>
    </message>
    <message>
        <source>To access it, click on &quot;My Computer&quot; and then on the &quot;%1&quot; drive.</source>
        <translation>To access it, click on &quot;My Computer&quot; and then on the &quot;%1&quot; drive.</translation>
    </message>
    <message>
        <source>Configuration Complete</source>
        <translation>Configuration Complete</translation>
    </message>
    <message>
        <source>&lt;p align=&quot;center&quot;&gt;&lt;font size=&quot;+1&quot;&gt;&lt;b&gt;Congratulations!&lt;/b&gt;&lt;/font&gt;&lt;/p&gt;
Your VELT drive is now ready to use.</source>
        <translation>&lt;p align=&quot;center&quot;&gt;&lt;font size=&quot;+1&quot;&gt;&lt;b&gt;Congratulations!&lt;/b&gt;&lt;/font&gt;&lt;/p&gt;
Your VELT drive is now ready to use.</translation>
    </message>
</context>
<context>
    <name>veltdevicetext</name>
    <message>
        <source>Analyzing image...</source>
        <translation>Analyzing image...</translation>
    </message>
    <message>
        <source>No finger detected.&lt;br&gt;Please reswipe your finger.</source>
        <translation>No finger detected.&lt;br&gt;Please reswipe your finger.</translation>
    </message>
    <message>
        <source>Finger image is too light.&lt;br&gt;Please center your finger and press harder.</source>
        <translation>Finger image is too light.&lt;br&gt;Please center your finger and press harder.</translation>
    </message>
    <message>
        <source>Finger is too dry.&lt;br&gt;Please reswipe your finger.</source>
        <translation>Finger is too dry.&lt;br&gt;Please reswipe your finger.</translation>
    </message>
    <message>
        <source>Finger image is too dark.&lt;br&gt;Please reswipe your finger.</source>
        <translation>Finger image is too dark.&lt;br&gt;Please reswipe your finger.</translation>
    </message>
    <message>
        <source>Finger is too high on the sensor.&lt;br&gt;Please reswipe your finger.</source>
        <translation>Finger is too high on the sensor.&lt;br&gt;Please reswipe your finger.</translation>
    </message>
    <message>
        <source>Finger is too low on the sensor.&lt;br&gt;Please reswipe your finger.</source>
        <translation>Finger is too low on the sensor.&lt;br&gt;Please reswipe your finger.</translation>
    </message>
    <message>
        <source>Finger is too left on the sensor.&lt;br&gt;Please center your finger and press harder.</source>
        <translation>Finger is too left on the sensor.&lt;br&gt;Please center your finger and press harder.</translation>
    </message>
    <message>
        <source>Finger is too right on the sensor.&lt;br&gt;Please center your finger and press harder.</source>
        <translation>Finger is too right on the sensor.&lt;br&gt;Please center your finger and press harder.</translation>
    </message>
    <message>
        <source>Finger image is too small.&lt;br&gt;Please swipe the full phalange over the sensor.</source>
        <translation>Finger image is too small.&lt;br&gt;Please swipe the full phalange over the sensor.</translation>
    </message>
    <message>
        <source>Finger image is unusable.&lt;br&gt;Please reswipe your finger.</source>
        <translation>Finger image is unusable.&lt;br&gt;Please reswipe your finger.</translation>
    </message>
    <message>
        <source>Finger image quality is too low.&lt;br&gt;Please center your finger and press harder.</source>
        <translation>Finger image quality is too low.&lt;br&gt;Please center your finger and press harder.</translation>
    </message>
    <message>
        <source>Please swipe your %1 over the sensor.</source>
        <translation>Please swipe your %1 over the sensor.</translation>
    </message>
    <message>
        <source>Please swipe your %1 again.</source>
        <translation>Please swipe your %1 again.</translation>
    </message>
    <message>
        <source>Please swipe your %1 one last time.</source>
        <translation>Please swipe your %1 one last time.</translation>
    </message>
    <message>
        <source>The sensor seems dirty.&lt;br&gt;Please clean it and reswipe your finger.</source>
        <translation>The sensor seems dirty.&lt;br&gt;Please clean it and reswipe your finger.</translation>
    </message>
    <message>
        <source>Fingerprint successfully scanned.</source>
        <translation>Fingerprint successfully scanned.</translation>
    </message>
    <message>
        <source>Fingerprint scan failed.</source>
        <translation>Fingerprint scan failed.</translation>
    </message>
    <message>
        <source>Swipe was too fast.&lt;br&gt;Please reswipe your finger.</source>
        <translation>Swipe was too fast.&lt;br&gt;Please reswipe your finger.</translation>
    </message>
    <message>
        <source>Swipe was too skewed.&lt;br&gt;Please reswipe your finger.</source>
        <translation>Swipe was too skewed.&lt;br&gt;Please reswipe your finger.</translation>
    </message>
    <message>
        <source>Swipe was too short.&lt;br&gt;Please center your finger and press harder.</source>
        <translation>Swipe was too short.&lt;br&gt;Please center your finger and press harder.</translation>
    </message>
    <message>
        <source>Processing image...</source>
        <translation>Processing image...</translation>
    </message>
    <message>
        <source>Scanning finger...</source>
        <translation>Scanning finger...</translation>
    </message>
</context>
<context>
    <name>veltusertext</name>
    <message>
        <source>left little finger</source>
        <translation>left little finger</translation>
    </message>
    <message>
        <source>left ring finger</source>
        <translation>left ring finger</translation>
    </message>
    <message>
        <source>left middle finger</source>
        <translation>left middle finger</translation>
    </message>
    <message>
        <source>left index</source>
        <translation>left index</translation>
    </message>
    <message>
        <source>left thumb</source>
        <translation>left thumb</translation>
    </message>
    <message>
        <source>right thumb</source>
        <translation>right thumb</translation>
    </message>
    <message>
        <source>right index</source>
        <translation>right index</translation>
    </message>
    <message>
        <source>right middle finger</source>
        <translation>right middle finger</translation>
    </message>
    <message>
        <source>right ring finger</source>
        <translation>right ring finger</translation>
    </message>
    <message>
        <source>right little finger</source>
        <translation>right little finger</translation>
    </message>
    <message>
        <source>Read only</source>
        <translation>Read only</translation>
    </message>
    <message>
        <source>Read and write</source>
        <translation>Read and write</translation>
    </message>
</context>
</TS>
