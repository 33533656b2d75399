||set||title||PGP keys||
||include||head.inc||
<body>
||include||nav.inc||
<main id="main">
<h1>PGP keys</h1>
||ifdef||error||
<div class="error" role="alert"><p>||error||</p></div>
||endif||
<form method="post" action="||action||" accept-charset="UTF-8">
<input type="hidden" name="utoken" value="||utoken||"><input type="hidden" name="ctok" value="||ctoken||">
<table>
<thead><tr><th>Key</th><th>Size</th><th>Text</th><th></th><th></th></tr></thead>
<tbody>
||keylist||
</tbody>
</table>
<div class="buttons">
<button type="submit" name="f_keymake" value="on" class="second">New key</button>
</div>
</form>
<p><a href="||action||?cmd=pick_edit&amp;utoken=||utoken||&amp;ctok=||ctoken||">Addresses</a></p>
</main>
||include||foot.inc||
