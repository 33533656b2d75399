||set||title||Menu||
||include||head.inc||
<body class="pane">
<header class="bar">
<span class="name">||product||</span>
<nav aria-label="Main">
<a href="||action||?cmd=list&amp;fld=0&amp;utoken=||utoken||" target="main">Inbox</a>
<a href="||action||?cmd=checknew&amp;utoken=||utoken||" target="main">Check mail</a>
<a href="||action||?cmd=send&amp;utoken=||utoken||" target="main">Compose</a>
<a href="||action||?cmd=list&amp;page=folders&amp;utoken=||utoken||" target="main">Folders</a>
<a href="||action||?cmd=list&amp;page=rules&amp;utoken=||utoken||" target="main">Rules</a>
<a href="||action||?cmd=pick_edit&amp;utoken=||utoken||&amp;ctok=||ctoken||" target="main">Addresses</a>
<a href="||action||?cmd=config&amp;utoken=||utoken||" target="main">Settings</a>
<a href="||action||?cmd=help&amp;utoken=||utoken||" target="main">Help</a>
<a href="||action||?cmd=logout&amp;utoken=||utoken||&amp;ctok=||ctoken||" target="_top">Log out</a>
</nav>
</header>
</body>
</html>
