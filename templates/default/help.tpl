||set||title||Help||
||include||head.inc||
<body>
||include||nav.inc||
<main id="main">
<h1>Help</h1>
<h2>Logging in</h2>
<p>Log in with the user name and password of your mailbox. "Check for new mail" fetches waiting mail into your inbox as you log in. Tick "Keep me logged in" only on a device that nobody else uses. "Log in with a menu pane" keeps the menu in a pane above your mail.</p>
<h2>Your messages</h2>
<p>Inbox lists your messages, newest first, a page at a time; Newer and Older move between pages. Unread messages are shown in bold. "Check for new mail" fetches what has arrived since.</p>
<p>Tick messages (or choose "Select all") and choose a button: Move or Copy puts them into the folder chosen in the list, Delete moves them to the trash, and Reject sender deletes them and refuses further mail from their senders.</p>
<h2>Folders</h2>
<p>Folders lists your folders with their message counts and sizes. Create a folder by name, rename one by typing a new name beside it, or delete an empty one. "Empty the trash" deletes the messages in the trash for good.</p>
<h2>Reading a message</h2>
<p>Choose a subject in the list to open the message. Its attachments are listed below it; choose one to download it. Newer and Older move to the next message, "Show the raw message" shows the message as it was stored, and the view options change how messages are shown.</p>
<h2>Writing mail</h2>
<p>Compose writes a new message; Reply, Reply to all and "Edit and forward" on a message page start from that message. Pick addresses from your address book, attach up to four files, and Send. A copy goes to "Copies to self" when that box is ticked.</p>
<h2>Addresses, rules and settings</h2>
<p>Addresses keeps your address books and the addresses you used lately. Rules shows the filing rules that sort new mail as it arrives. Settings changes your name, reply address, signature, page size and mail accounts; its "Change the mailbox password" button changes your password on the mail server.</p>
||ifdef||site_tests||
<h2>For the site's administrator</h2>
<p>The <a href="||action||?cmd=showini">configuration listing</a> and the <a href="||action||?cmd=test">self-test</a> show how this installation is set up.</p>
||endif||
<h2>Logging out</h2>
<p>Always log out when you are done, above all on a shared computer.</p>
</main>
||include||foot.inc||
