||set||title||Help||
||include||head.inc||
<body>
||include||nav.inc||
<main>
<h1>Help</h1>
<h2>Logging in</h2>
<p>Log in with the user name and password of your mailbox. Tick "Keep me logged in" only on a device that nobody else uses.</p>
<h2>Reading mail</h2>
<p>New mail is fetched into your Inbox when you open your folders. Select a message to read it; links in messages open in a new window.</p>
<h2>Writing mail</h2>
<p>Choose Compose to write a new message. Reply and Forward are on the page of each message.</p>
<h2>Settings</h2>
<p>Settings holds your name, your signature, your folders, your filtering rules and the look of the pages.</p>
<h2>Logging out</h2>
<p>Always log out when you are done, above all on a shared computer.</p>
</main>
||include||foot.inc||
