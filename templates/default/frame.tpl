||set||title||Mail||
||include||head.inc||
<body class="frames">
<iframe class="menu" name="menubar" title="Menu" src="||action||?cmd=menubar&amp;utoken=||utoken||"></iframe>
||ifdef||docmd||
<iframe class="content" name="main" title="Mail" src="||action||?||docmd||"></iframe>
||else||
<iframe class="content" name="main" title="Mail" src="||action||?cmd=checknew&amp;utoken=||utoken||"></iframe>
||endif||
</body>
</html>
