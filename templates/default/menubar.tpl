||set||title||Menu||
||include||head.inc||
<body>
<header class="bar">
<span class="name">||product||</span>
<nav>
<a href="||action||?cmd=list&amp;utoken=||utoken||" target="main">Folders</a>
<a href="||action||?cmd=send&amp;utoken=||utoken||" target="main">Compose</a>
<a href="||action||?cmd=pick_edit&amp;utoken=||utoken||" target="main">Addresses</a>
<a href="||action||?cmd=config&amp;utoken=||utoken||" target="main">Settings</a>
<a href="||action||?cmd=help&amp;utoken=||utoken||" target="main">Help</a>
<a href="||action||?cmd=logout&amp;utoken=||utoken||" target="_top">Log out</a>
</nav>
</header>
</body>
</html>
