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
<h2>Logging out</h2>
<p>Always log out when you are done, above all on a shared computer.</p>
</main>
||include||foot.inc||
